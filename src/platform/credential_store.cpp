#include "platform/credential_store.h"

#include <QObject>
#include <QTimer>

namespace vorn
{
using Kind = CredentialStoreError::Kind;

// ---- the port ---------------------------------------------------------------------------------------

bool CredentialStore::is_available() const
{
    const std::lock_guard lock(m_state_mutex);
    return m_available;
}

QString CredentialStore::error_string() const
{
    const std::lock_guard lock(m_state_mutex);
    return m_error_string;
}

void CredentialStore::record_success()
{
    const std::lock_guard lock(m_state_mutex);
    m_available = true;
    m_error_string.clear();
}

void CredentialStore::record_failure(const CredentialStoreError &error, const QString &store_text)
{
    const std::lock_guard lock(m_state_mutex);
    // A refusal or a call on the wrong thread says nothing about whether the store is there.
    if (error.kind() == Kind::unavailable || error.kind() == Kind::timed_out)
        m_available = false;
    m_error_string = store_text.isEmpty() ? QString::fromStdString(error.what()) : store_text;
}

std::optional<StoredCredential> CredentialStore::read_entry()
{
    try
    {
        auto entry = do_read();
        record_success();
        return entry;
    }
    catch (const CredentialStoreError &error)
    {
        record_failure(error, {});
        throw;
    }
}

void CredentialStore::write_entry(const StoredCredential &entry)
{
    try
    {
        do_write(entry);
        record_success();
    }
    catch (const CredentialStoreError &error)
    {
        record_failure(error, {});
        throw;
    }
}

void CredentialStore::remove_entry()
{
    try
    {
        do_remove();
        record_success();
    }
    catch (const CredentialStoreError &error)
    {
        record_failure(error, {});
        throw;
    }
}

void CredentialStore::read_entry_async(QObject *context, ReadCallback done)
{
    do_read_async(context, [this, done = std::move(done)](CredentialReadResult result) {
        if (result.error)
            record_failure(*result.error, {});
        else
            record_success();
        done(std::move(result));
    });
}

// ---- the in-memory stand-in ----------------------------------------------------------------------------

void InMemoryCredentialStore::fail_with(std::optional<CredentialStoreError::Kind> kind)
{
    const std::lock_guard lock(m_mutex);
    m_failure = kind;
}

std::optional<StoredCredential> InMemoryCredentialStore::peek() const
{
    const std::lock_guard lock(m_mutex);
    return m_entry;
}

void InMemoryCredentialStore::throw_if_failing() const
{
    if (m_failure)
        throw CredentialStoreError(*m_failure, "in-memory credential store told to fail");
}

std::optional<StoredCredential> InMemoryCredentialStore::do_read()
{
    const std::lock_guard lock(m_mutex);
    throw_if_failing();
    return m_entry;
}

void InMemoryCredentialStore::do_write(const StoredCredential &entry)
{
    const std::lock_guard lock(m_mutex);
    throw_if_failing();
    m_entry = entry;
}

void InMemoryCredentialStore::do_remove()
{
    const std::lock_guard lock(m_mutex);
    throw_if_failing();
    m_entry.reset();
}

void InMemoryCredentialStore::do_read_async(QObject *context, ReadCallback done)
{
    CredentialReadResult result;
    try
    {
        result.entry = do_read();
    }
    catch (const CredentialStoreError &error)
    {
        result.error = error;
    }
    // Answer later, like a real store, never from inside the call.
    QTimer::singleShot(0, context, [done = std::move(done), result = std::move(result)] { done(result); });
}

CredentialStore &system_credential_store()
{
    static const std::unique_ptr<CredentialStore> store = make_system_credential_store();
    return *store;
}
} // namespace vorn
