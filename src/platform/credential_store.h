#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

class QObject;

// The operating system's credential store, holding the seller's one login entry: service "VORN",
// account the e-mail, secret the password. macOS and Linux go through QtKeychain, Windows through the
// Credential Manager's own API; the port keeps the choice of adapter explicit and lets tests run
// against an in-memory stand-in.
//
// Threads: QtKeychain's jobs need an event loop, and its job queue is one per process, bound to the
// thread that first used it and not safe to use from several. So every job of the system store runs on
// one thread of the store's own ("vorn-keychain"); callers of any thread hand their request over. The
// blocking calls (read_entry, write_entry, remove_entry) wait for the answer and are meant for worker
// threads; on the interface thread they throw CredentialStoreError with the kind interface_thread and
// touch nothing, because a keyring prompt would freeze the window. The interface thread reads through
// read_entry_async. Every call gives up after its time limit, so an unresponsive keyring never hangs
// the caller; except while the system shows its own keyring prompt (the password for a new keyring, or
// unlocking one): that is the seller's to answer, and the call waits for the answer however long.
namespace vorn
{
inline constexpr const char *CREDENTIAL_SERVICE = "VORN";

struct StoredCredential
{
    QString account;
    QString secret;
};

class CredentialStoreError final : public std::runtime_error
{
public:
    enum class Kind
    {
        unavailable,      // no credential service on this system, or it cannot be reached
        access_denied,    // the store (or the user, at its prompt) refused access
        timed_out,        // no answer within the time limit
        interface_thread, // a blocking call made on the interface thread
        failed,           // anything else the store reported
    };

    CredentialStoreError(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The outcome of an asynchronous read: the entry, nothing when the store holds none, or the error.
struct CredentialReadResult
{
    std::optional<StoredCredential> entry;
    std::optional<CredentialStoreError> error;
};

class CredentialStore
{
public:
    using ReadCallback = std::function<void(CredentialReadResult)>;

    virtual ~CredentialStore() = default;
    CredentialStore() = default;
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // False while the most recent call found the store unreachable (no service, or no answer in
    // time); true before the first call and after any call the store answered.
    bool is_available() const;
    // The store's explanation of the most recent failure; empty after a call that succeeded.
    QString error_string() const;

    // The entry, or nothing when the store holds none. Throws CredentialStoreError.
    std::optional<StoredCredential> read_entry();
    // Replaces the entry (whatever account it was under). Throws CredentialStoreError.
    void write_entry(const StoredCredential &entry);
    // Removes the entry; no entry is not an error. Throws CredentialStoreError.
    void remove_entry();

    // Starts a read and returns at once; `done` runs later on the thread of `context` (which must run
    // an event loop, as the interface thread does), unless `context` has been destroyed by then. Call
    // it on the context's thread. The store must outlive the read.
    void read_entry_async(QObject *context, ReadCallback done);

protected:
    virtual std::optional<StoredCredential> do_read() = 0;
    virtual void do_write(const StoredCredential &entry) = 0;
    virtual void do_remove() = 0;
    virtual void do_read_async(QObject *context, ReadCallback done) = 0;

    // Adapters report every outcome here, so is_available/error_string follow the latest call.
    void record_success();
    void record_failure(const CredentialStoreError &error, const QString &store_text);

private:
    mutable std::mutex m_state_mutex;
    bool m_available = true;
    QString m_error_string;
};

// The store of this system (Keychain, Credential Manager or Secret Service), under `service`.
// `timeout` bounds each call, the time the seller spends at a keyring prompt of the system aside.
std::unique_ptr<CredentialStore> make_system_credential_store(
    const QString &service = QString::fromLatin1(CREDENTIAL_SERVICE),
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The process's one system store, made on first use.
CredentialStore &system_credential_store();

// A stand-in for tests: holds the entry in memory and can be told to fail like a real store.
class InMemoryCredentialStore final : public CredentialStore
{
public:
    InMemoryCredentialStore() = default;

    // With a kind set, every call fails with it and leaves the entry alone.
    void fail_with(std::optional<CredentialStoreError::Kind> kind);
    std::optional<StoredCredential> peek() const;

protected:
    std::optional<StoredCredential> do_read() override;
    void do_write(const StoredCredential &entry) override;
    void do_remove() override;
    void do_read_async(QObject *context, ReadCallback done) override;

private:
    void throw_if_failing() const;

    mutable std::mutex m_mutex;
    std::optional<StoredCredential> m_entry;
    std::optional<CredentialStoreError::Kind> m_failure;
};
} // namespace vorn
