// The credential store of Windows: one generic credential of the Credential Manager, named after the
// service, its user the account (the e-mail) and its secret the password in UTF-8. A write replaces
// the credential whole, so there is never an entry of one account with the password of another.
#include "platform/context_relay.h"
#include "platform/credential_manager.h"
#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace vorn
{
namespace
{
using Kind = CredentialStoreError::Kind;

CredentialStoreError error_of(const credential_manager::Outcome &outcome, const char *call)
{
    const std::string message = std::string("Windows Credential Manager: ") + call + " failed (error " +
                                std::to_string(outcome.system_error) + ")";
    switch (outcome.status)
    {
    case credential_manager::Status::access_denied:
        return CredentialStoreError(Kind::access_denied, message);
    case credential_manager::Status::unavailable:
        return CredentialStoreError(Kind::unavailable, message);
    default:
        return CredentialStoreError(Kind::failed, message);
    }
}

// The Credential Manager answers inside the call, with nothing to wait for and no prompt of its own:
// there is no thread or time limit to add. The rule of the port stays: no blocking call on the
// interface thread.
class WindowsCredentialStore final : public CredentialStore
{
public:
    explicit WindowsCredentialStore(QString service) : m_target(service.toStdWString()) {}

protected:
    std::optional<StoredCredential> do_read() override
    {
        refuse_interface_thread();
        return read_now(m_target);
    }

    void do_write(const StoredCredential &entry) override
    {
        refuse_interface_thread();
        const credential_manager::Outcome outcome = credential_manager::write(
            m_target, credential_manager::Credential{entry.account.toStdWString(), entry.secret.toStdString()});
        if (outcome.status != credential_manager::Status::ok)
            throw error_of(outcome, "CredWriteW");
    }

    void do_remove() override
    {
        refuse_interface_thread();
        const credential_manager::Outcome outcome = credential_manager::remove(m_target);
        if (outcome.status != credential_manager::Status::ok && outcome.status != credential_manager::Status::not_found)
            throw error_of(outcome, "CredDeleteW");
    }

    void do_read_async(QObject *context, ReadCallback done) override
    {
        auto relay = std::make_shared<ContextRelay>(context);
        std::thread([target = m_target, relay, done = std::move(done)]() mutable {
            CredentialReadResult result;
            try
            {
                result.entry = read_now(target);
            }
            catch (const CredentialStoreError &error)
            {
                result.error = error;
            }
            relay->deliver([done = std::move(done), result = std::move(result)] { done(result); });
        }).detach();
    }

private:
    static std::optional<StoredCredential> read_now(const std::wstring &target)
    {
        credential_manager::Outcome outcome = credential_manager::read(target);
        if (outcome.status == credential_manager::Status::not_found)
            return std::nullopt;
        if (outcome.status != credential_manager::Status::ok || !outcome.credential)
            throw error_of(outcome, "CredReadW");
        StoredCredential entry{QString::fromStdWString(outcome.credential->user),
                               QString::fromUtf8(outcome.credential->secret.data(),
                                                 static_cast<qsizetype>(outcome.credential->secret.size()))};
        std::fill(outcome.credential->secret.begin(), outcome.credential->secret.end(), '\0');
        if (entry.account.isEmpty())
            return std::nullopt;
        return entry;
    }

    static void refuse_interface_thread()
    {
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
            throw CredentialStoreError(Kind::interface_thread,
                                       "the credential store is not read or written on the interface thread");
    }

    const std::wstring m_target;
};
} // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(const QString &service, std::chrono::milliseconds)
{
    return std::make_unique<WindowsCredentialStore>(service);
}
} // namespace vorn
