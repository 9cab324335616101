#pragma once

#include "domain/json.h"
#include "platform/credential_store.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace vorn::webdriver
{
class Session;
}

// The record of the browser's login to the marketplace, kept as files in the session folder, and the
// seller's credentials, kept in the credential store. Free operations without state: each call reads
// or writes the files (or the store) directly, on the caller's thread.
//
// Nothing here logs or puts into an error text an e-mail, a password, a cookie value or a token.
namespace vorn::session_storage
{
// The session files besides SESSION_STATE_FILE, USER_AGENT_FILE and WEB_CONFIG_FILE (app_paths.h).
const QString &TOKEN_FILE();
const QString &CREDENTIALS_FILE();
const QString &STORAGE_SNAPSHOT_FILE();

// Key and value of one web storage item.
using StorageEntry = std::pair<QString, QString>;
using StorageEntries = std::vector<StorageEntry>;

struct CapturedStorage
{
    StorageEntries local;
    StorageEntries session;
};

// What save_session reads from the browser.
struct SessionSnapshot
{
    Json cookies = Json::array(); // W3C cookie objects, as the browser reported them
    CapturedStorage storage;
    std::optional<Json> web_config; // the page's public configuration object, when it has one
    std::optional<QString> user_agent;
};

struct Credentials
{
    QString email;
    QString password;
};

// Reads cookies, storage, public configuration and user agent from the browser's current page and
// writes the session files. Reading never fails the save; a failure to write "session.json", the
// storage snapshot or "token.txt" throws std::runtime_error.
void save_session(webdriver::Session &driver);
SessionSnapshot read_session(webdriver::Session &driver);
void write_session(const SessionSnapshot &snapshot);

// Writes the credential entry (replacing any earlier one), then deletes CREDENTIALS_FILE. Throws
// CredentialStoreError when the store fails. Not on the interface thread (see credential_store.h).
void save_credentials(const QString &email, const QString &password,
                      CredentialStore &store = system_credential_store());

// The credential entry; when the store holds none or cannot be reached, the pair in
// CREDENTIALS_FILE; otherwise nothing. Never throws. On the interface thread the system store cannot
// be read (it gives nothing, with a warning in the log): use load_credentials_async there.
std::optional<Credentials> load_credentials(CredentialStore &store = system_credential_store());

// load_credentials for a thread with a running event loop: `done` runs on it, unless `context` has
// been destroyed first.
void load_credentials_async(QObject *context, std::function<void(std::optional<Credentials>)> done,
                            CredentialStore &store = system_credential_store());

// Deletes, each when present, "session.json", the storage snapshot, "token.txt", "web_config.json"
// and "user_agent.txt". Throws std::runtime_error when a present file cannot be deleted.
void clear_session_cache();

// The page's local and session storage entries; two empty lists for pages without site storage
// (data:, about:, chrome:, file:) and for any failure.
CapturedStorage capture_storage(webdriver::Session &driver);
// Validates and converts the capture script's result; two empty lists when it has the wrong shape.
CapturedStorage storage_from_script_result(const Json &result);

// The token to keep from a list of storage entries, in Bearer form, or nothing.
std::optional<QString> find_token(const StorageEntries &entries);
QString normalize_bearer(const QString &token);
// The lower-cased "type" of a token's payload, or nothing.
std::optional<QString> token_type(const QString &token);
// Every JWT-shaped match (ey...\.[...]\.[...]) in `text`, left to right, as the regular expression
// ey[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+ finds them, in time linear in the text.
std::vector<QString> token_pattern_matches(const QString &text);

// JSON as the session files hold it: two-space indent, non-ASCII as itself, "\n" line ends on every
// system, so that the files are the same bytes wherever they were written.
QByteArray session_json_text(const Json &value);
} // namespace vorn::session_storage
