// The credential store of macOS (Keychain) and of Linux and other Unix systems (Secret Service),
// through QtKeychain. Windows builds take credential_store_wincred.cpp instead.
#include "platform/context_relay.h"
#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#if !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QXmlStreamReader>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>

namespace vorn
{
using Kind = CredentialStoreError::Kind;

namespace
{
// QtKeychain finds an entry only by service and account, and the seller's entry is filed under the
// e-mail, which is what we want to learn. So a second item under this key names the account of the
// current entry. An e-mail address never equals it (it has no "@").
const QString ACCOUNT_LOCATOR_KEY = QStringLiteral("vorn.current-account");

struct JobOutcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QByteArray data;
    bool timed_out = false;
};

// The outcome of one request, carried back to whoever asked.
struct RequestResult
{
    std::optional<StoredCredential> entry;
    std::optional<CredentialStoreError> error;
};

// The thread every QtKeychain job of the process runs on: QtKeychain's job queue is one per process and
// stays bound to the thread that first used it, so there is one such thread for all stores. Requests
// run one after another, each to its end, even though a request's jobs spin a local event loop that
// could otherwise start the next one.
class KeychainThread final
{
public:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("vorn-keychain"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    KeychainThread(const KeychainThread &) = delete;
    KeychainThread &operator=(const KeychainThread &) = delete;

    // Set by the keychain thread while its current request waits for the seller at the system's
    // keyring prompt; those who wait for a request then wait on, without their own limit.
    void set_waiting_on_prompt(bool waiting) { m_waiting_on_prompt.store(waiting); }
    bool is_waiting_on_prompt() const { return m_waiting_on_prompt.load(); }

    void post(std::function<void()> work)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(
            &m_context, [this] { pump(); }, Qt::QueuedConnection);
    }

private:
    void pump()
    {
        if (m_pumping)
            return; // the outer pump picks the request up when the current one ends
        m_pumping = true;
        for (;;)
        {
            std::function<void()> work;
            {
                const std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    break;
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            work();
        }
        m_pumping = false;
    }

    QThread m_thread;
    QObject m_context;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_pumping = false; // keychain thread only
    std::atomic<bool> m_waiting_on_prompt{false};
};

KeychainThread &keychain_thread()
{
    // Never destroyed: stopping it from a static destructor, after Qt is gone, is not safe, and the
    // thread ends with the process.
    static KeychainThread *const thread = new KeychainThread;
    return *thread;
}

// How often a store that waits on the system's keyring prompt looks whether the prompt is still open.
constexpr std::chrono::milliseconds PROMPT_CHECK_INTERVAL{500};

#if !defined(Q_OS_MACOS)
// How long one look may take.
constexpr int PROMPT_PROBE_TIMEOUT_MS = 2000;

// Whether the Secret Service shows a prompt now (the password for a new keyring, or unlocking one). It
// keeps one object under this path for each prompt until the user answers it, and libsecret waits for
// that answer without a limit of its own.
bool system_prompt_open()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/prompt"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(introspect, QDBus::Block, PROMPT_PROBE_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QXmlStreamReader xml(reply.arguments().constFirst().toString());
    int depth = 0;
    while (!xml.atEnd())
    {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("node") && ++depth > 1)
            return true; // a prompt's node below the path's own
        if (xml.isEndElement() && xml.name() == QLatin1String("node"))
            --depth;
    }
    return false;
}
#else
// Keychain asks inside the call itself; there is nothing to look for.
bool system_prompt_open() { return false; }
#endif

// Runs one job to its end on the keychain thread, whose own event loop is nested here; only that
// thread ever calls it. The time limit is for a store that does not answer: while the system asks the
// seller for the keyring's password, the answer owed is the seller's, and that is waited for however
// long it takes; once the prompt is gone, the store has a whole limit again to finish.
JobOutcome run_job(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    bool prompted = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        const bool prompt_open = system_prompt_open();
        keychain_thread().set_waiting_on_prompt(prompt_open);
        if (prompt_open || prompted)
        {
            prompted = prompt_open;
            limit.start(prompt_open ? PROMPT_CHECK_INTERVAL : timeout);
            return;
        }
        loop.quit();
    });
    limit.start(timeout);
    job->start();
    loop.exec();
    keychain_thread().set_waiting_on_prompt(false);
    JobOutcome outcome;
    if (!finished)
    {
        // The store still owes an answer; the job must outlive it, and cleans up after itself.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        outcome.timed_out = true;
        return outcome;
    }
    outcome.error = job->error();
    outcome.error_text = job->errorString();
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        outcome.data = read->binaryData();
    delete job;
    return outcome;
}

// Where and how long: everything a request needs, copied into it, so that a request still queued
// when its store is destroyed (its caller gave up waiting) does not reach back into the store.
struct KeychainTarget
{
    QString service;
    std::chrono::milliseconds timeout;
    QString backend_name;

    CredentialStoreError timed_out() const
    {
        return CredentialStoreError(Kind::timed_out,
                                    QString(backend_name + QStringLiteral(" did not answer in time")).toStdString());
    }

    // Failures name the store and its reason, never the account (the e-mail).
    CredentialStoreError to_error(const JobOutcome &outcome, const QString &account) const
    {
        if (outcome.timed_out)
            return timed_out();
        QString reason = outcome.error_text;
        if (!account.isEmpty())
            reason.replace(account, QStringLiteral("<account>"));
        const std::string message = QString(backend_name + QStringLiteral(": ") + reason).toStdString();
        switch (outcome.error)
        {
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return CredentialStoreError(Kind::access_denied, message);
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return CredentialStoreError(Kind::unavailable, message);
        default:
            return CredentialStoreError(Kind::failed, message);
        }
    }

    // The steps below run on the keychain thread only.

    std::optional<QByteArray> read_key(const QString &key)
    {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        const JobOutcome outcome = run_job(job, timeout);
        if (!outcome.timed_out && outcome.error == QKeychain::EntryNotFound)
            return std::nullopt;
        if (outcome.timed_out || outcome.error != QKeychain::NoError)
            throw to_error(outcome, key);
        return outcome.data;
    }

    void write_key(const QString &key, const QString &text)
    {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(text);
        const JobOutcome outcome = run_job(job, timeout);
        if (outcome.timed_out || outcome.error != QKeychain::NoError)
            throw to_error(outcome, key);
    }

    void delete_key(const QString &key)
    {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        const JobOutcome outcome = run_job(job, timeout);
        if (!outcome.timed_out && outcome.error == QKeychain::EntryNotFound)
            return;
        if (outcome.timed_out || outcome.error != QKeychain::NoError)
            throw to_error(outcome, key);
    }

    std::optional<QString> current_account()
    {
        const std::optional<QByteArray> account = read_key(ACCOUNT_LOCATOR_KEY);
        if (!account || account->isEmpty())
            return std::nullopt;
        return QString::fromUtf8(*account);
    }

    template <class Step> RequestResult guarded(Step step)
    {
        RequestResult result;
        try
        {
            result.entry = step();
        }
        catch (const CredentialStoreError &error)
        {
            result.error = error;
        }
        return result;
    }

    RequestResult read_now()
    {
        return guarded([this]() -> std::optional<StoredCredential> {
            const std::optional<QString> account = current_account();
            if (!account)
                return std::nullopt;
            const std::optional<QByteArray> secret = read_key(*account);
            if (!secret)
                return std::nullopt; // the entry was removed behind our back
            return StoredCredential{*account, QString::fromUtf8(*secret)};
        });
    }

    RequestResult write_now(const StoredCredential &entry)
    {
        return guarded([this, &entry]() -> std::optional<StoredCredential> {
            const std::optional<QString> previous = current_account();
            write_key(entry.account, entry.secret);
            write_key(ACCOUNT_LOCATOR_KEY, entry.account);
            if (previous && *previous != entry.account)
                delete_key(*previous);
            return std::nullopt;
        });
    }

    RequestResult remove_now()
    {
        return guarded([this]() -> std::optional<StoredCredential> {
            if (const std::optional<QString> account = current_account())
                delete_key(*account);
            delete_key(ACCOUNT_LOCATOR_KEY);
            return std::nullopt;
        });
    }
};

// The shared QtKeychain adapter; each system names its own below so that the choice stays visible.
class QtKeychainCredentialStore : public CredentialStore
{
public:
    QtKeychainCredentialStore(QString service, std::chrono::milliseconds timeout, QString backend_name)
        : m_target{std::move(service), timeout, std::move(backend_name)}
    {}

protected:
    std::optional<StoredCredential> do_read() override
    {
        return wait_for([target = m_target]() mutable { return target.read_now(); }).entry;
    }

    void do_write(const StoredCredential &entry) override
    {
        wait_for([target = m_target, entry]() mutable { return target.write_now(entry); });
    }

    void do_remove() override
    {
        wait_for([target = m_target]() mutable { return target.remove_now(); });
    }

    void do_read_async(QObject *context, ReadCallback done) override
    {
        auto relay = std::make_shared<ContextRelay>(context);
        keychain_thread().post([target = m_target, relay, done = std::move(done)]() mutable {
            RequestResult result = target.read_now();
            relay->deliver([done = std::move(done), result = std::move(result)] {
                done(CredentialReadResult{result.entry, result.error});
            });
        });
    }

private:
    template <class Request> RequestResult wait_for(Request request)
    {
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
            throw CredentialStoreError(Kind::interface_thread,
                                       "the credential store is not read or written on the interface thread");
        auto promise = std::make_shared<std::promise<RequestResult>>();
        std::future<RequestResult> future = promise->get_future();
        KeychainThread &thread = keychain_thread();
        thread.post([promise, request = std::move(request)]() mutable { promise->set_value(request()); });
        // The request may queue behind another one; give both their time, and the seller all theirs
        // while a keyring prompt of the system is open.
        const auto limit = 2 * m_target.timeout;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (future.wait_for(std::min<std::chrono::milliseconds>(PROMPT_CHECK_INTERVAL, limit)) !=
               std::future_status::ready)
        {
            const auto now = std::chrono::steady_clock::now();
            if (thread.is_waiting_on_prompt())
                deadline = now + limit;
            else if (now >= deadline)
                throw m_target.timed_out();
        }
        RequestResult result = future.get();
        if (result.error)
            throw *result.error;
        return result;
    }

    const KeychainTarget m_target;
};

#if defined(Q_OS_MACOS)
class MacKeychainCredentialStore final : public QtKeychainCredentialStore
{
public:
    MacKeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
        : QtKeychainCredentialStore(std::move(service), timeout, QStringLiteral("macOS Keychain"))
    {}
};
#else
class SecretServiceCredentialStore final : public QtKeychainCredentialStore
{
public:
    SecretServiceCredentialStore(QString service, std::chrono::milliseconds timeout)
        : QtKeychainCredentialStore(std::move(service), timeout, QStringLiteral("Secret Service"))
    {}
};
#endif
} // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(const QString &service, std::chrono::milliseconds timeout)
{
#if defined(Q_OS_MACOS)
    return std::make_unique<MacKeychainCredentialStore>(service, timeout);
#else
    return std::make_unique<SecretServiceCredentialStore>(service, timeout);
#endif
}
} // namespace vorn
