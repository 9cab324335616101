#include "site/session_storage.h"

#include "browser/webdriver_client.h"
#include "platform/app_paths.h"
#include "platform/logger.h"
#include "platform/save_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <stdexcept>

namespace vorn::session_storage
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.session_storage");
    return logger;
}

// One script, so that both storages are read in the same instant of the page.
constexpr const char *CAPTURE_STORAGE_SCRIPT = R"JS(
try {
    var read = function (storage) {
        var entries = [];
        for (var i = 0; i < storage.length; i++) {
            var key = storage.key(i);
            entries.push([key, storage.getItem(key)]);
        }
        return entries;
    };
    var local = (typeof window.localStorage !== 'undefined' && window.localStorage) ? read(window.localStorage) : [];
    var session = (typeof window.sessionStorage !== 'undefined' && window.sessionStorage) ? read(window.sessionStorage) : [];
    return [local, session];
} catch (e) {
    return [[], []];
}
)JS";

// The && chain yields a falsy value at the first absent level and "|| null" turns that into null,
// so a page without this object gives null instead of a script error.
constexpr const char *WEB_CONFIG_SCRIPT =
    "return (window.__NUXT__ && window.__NUXT__.config && window.__NUXT__.config.public) || null;";
constexpr const char *USER_AGENT_SCRIPT = "return navigator.userAgent;";

// A credential file is a few hundred bytes; anything far larger is not one.
constexpr qint64 MAX_CREDENTIALS_FILE_BYTES = 64 * 1024;

// Accepts ASCII only, unlike QChar's own letter tests: an accented letter ends a run just as a
// space does.
bool is_token_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

// A case-sensitive prefix test, since rfind with position 0 can match only at the start. An empty
// URL counts as having no storage too.
bool has_no_site_storage(const std::string &url)
{
    for (const char *prefix : {"data:", "about:", "chrome:", "file:"})
        if (url.rfind(prefix, 0) == 0)
            return true;
    return url.empty();
}

// Strings are taken without quotes, null becomes an empty string, and any other value becomes
// compact JSON, so the number 12 gives "12". Invalid UTF-8 is replaced, because dump would
// otherwise throw on it.
QString json_to_text(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Strict about shape: a single malformed item throws and discards the whole list. The caller must
// catch this, as _storage_from_script_result does.
StorageEntries entries_from_json(const Json &list)
{
    StorageEntries entries;
    entries.reserve(list.size());
    for (const Json &item : list)
    {
        if (!item.is_array() || item.size() != 2)
            throw std::invalid_argument("storage entry is not a key and a value");
        entries.emplace_back(json_to_text(item[0]), json_to_text(item[1]));
    }
    return entries;
}

// The inverse of entries_from_json: pairs stay arrays, not object members, which keeps their order
// and any repeated keys.
Json entries_to_json(const StorageEntries &entries)
{
    Json list = Json::array();
    for (const auto &[key, value] : entries)
        list.push_back(Json::array({key.toStdString(), value.toStdString()}));
    return list;
}

// Written whole through a temporary file, owner-only: these files hold the login's cookies and
// tokens. Errors name the file, never its content.
void write_private_file(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<QString> error = save_file(path, bytes, OWNER_ONLY))
        throw std::runtime_error("Could not write " + QFileInfo(path).fileName().toStdString() + ": " +
                                 error->toStdString());
}

// Gives nothing unless the member is a non-empty string of strict Base64 that holds valid UTF-8.
std::optional<QString> decode_base64_text(const Json &member)
{
    // Standard Base64 with its padding: a length that is no multiple of four is not that.
    if (!member.is_string() || member.get<std::string>().empty() || member.get<std::string>().size() % 4 != 0)
        return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged value would
    // decode to a wrong password instead of being refused.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(member.get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object and the conversion happens on assignment to a QString, so the
    // text must be made before hasError() is asked.
    QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// A missing file is the normal case and gives nothing silently. Every other refusal logs a reason
// without any of the content.
std::optional<Credentials> read_credentials_file()
{
    QFile file(CREDENTIALS_FILE());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
    {
        VLOG_WARNING(log(), "Credential file cannot be read: {}", file.errorString().toStdString());
        return std::nullopt;
    }
    // Asks for one byte more than allowed: getting 65537 bytes proves the file is too large
    // without loading the rest of it.
    const QByteArray bytes = file.read(MAX_CREDENTIALS_FILE_BYTES + 1);
    if (bytes.size() > MAX_CREDENTIALS_FILE_BYTES)
    {
        VLOG_WARNING(log(), "Credential file ignored: larger than {} bytes", MAX_CREDENTIALS_FILE_BYTES);
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is_object() rejects
    // along with arrays and plain values.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!document.is_object())
    {
        VLOG_WARNING(log(), "Credential file ignored: not a JSON object");
        return std::nullopt;
    }
    // An absent member comes back as null, which decode_base64_text refuses, so missing and
    // malformed members end in the same warning below.
    const auto email = decode_base64_text(document.value("email", Json()));
    const auto password = decode_base64_text(document.value("password", Json()));
    if (!email || !password || email->isEmpty() || password->isEmpty())
    {
        VLOG_WARNING(log(), "Credential file ignored: e-mail or password missing or not Base64 of UTF-8 text");
        return std::nullopt;
    }
    register_secret(password->toStdString());
    return Credentials{*email, *password};
}

// Shared by the blocking and the asynchronous load, so that a password from the store is
// registered as a secret on both paths.
std::optional<Credentials> from_entry(const StoredCredential &entry)
{
    register_secret(entry.secret.toStdString());
    return Credentials{entry.account, entry.secret};
}

// An absent file counts as success, which lets callers repeat a deletion. The error carries the
// file name without its folder.
void remove_if_present(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw std::runtime_error("Could not delete " + QFileInfo(path).fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
}
} // namespace

// The path is built on the first call and stays fixed for the life of the process; the two
// functions below work the same way.
const QString &TOKEN_FILE()
{
    static const QString path = paths::SESSION_DIR() + QStringLiteral("/token.txt");
    return path;
}

const QString &CREDENTIALS_FILE()
{
    static const QString path = paths::SESSION_DIR() + QStringLiteral("/credentials.json");
    return path;
}

const QString &STORAGE_SNAPSHOT_FILE()
{
    static const QString path = paths::STORAGE_DIR() + QStringLiteral("/storage_snapshot.json");
    return path;
}

QByteArray session_json_text(const Json &value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

// ---- tokens -----------------------------------------------------------------------------------------

std::vector<QString> token_pattern_matches(const QString &text)
{
    // The pattern's character classes are maximal runs, and each must be followed by exactly one dot
    // (or end the match), so a match is: an "ey" inside a run with at least one character after it,
    // to the run's end, a dot, the next whole run, a dot, the run after that. Working on runs keeps
    // a page's megabyte-long value of "eyeyey..." linear, where a backtracking search is quadratic.
    struct Run
    {
        qsizetype begin;
        qsizetype end;
    };
    std::vector<Run> runs;
    for (qsizetype i = 0; i < text.size();)
    {
        if (!is_token_char(text[i]))
        {
            ++i;
            continue;
        }
        const qsizetype begin = i;
        while (i < text.size() && is_token_char(text[i]))
            ++i;
        runs.push_back({begin, i});
    }
    const auto dot_joined = [&](const Run &left, const Run &right) {
        return right.begin == left.end + 1 && text[left.end] == u'.';
    };

    std::vector<QString> matches;
    for (std::size_t i = 0; i < runs.size(); ++i)
    {
        const Run &run = runs[i];
        qsizetype start = -1;
        for (qsizetype k = run.begin; k + 2 < run.end; ++k)
        {
            if (text[k] == u'e' && text[k + 1] == u'y')
            {
                start = k;
                break;
            }
        }
        if (start < 0 || i + 2 >= runs.size() || !dot_joined(run, runs[i + 1]) || !dot_joined(runs[i + 1], runs[i + 2]))
            continue;
        matches.push_back(text.mid(start, runs[i + 2].end - start));
        i += 2; // the search goes on after the match
    }
    return matches;
}

QString normalize_bearer(const QString &token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive))
        return trimmed;
    return QStringLiteral("Bearer ") + trimmed;
}

std::optional<QString> token_type(const QString &token)
{
    QString bare = token.trimmed();
    if (bare.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive))
        bare = bare.mid(7).trimmed();
    const qsizetype first_dot = bare.indexOf(u'.');
    if (first_dot < 0)
        return std::nullopt;
    const qsizetype second_dot = bare.indexOf(u'.', first_dot + 1);
    QString payload = bare.mid(first_dot + 1, second_dot < 0 ? -1 : second_dot - first_dot - 1);
    while (payload.size() % 4 != 0)
        payload += u'=';
    // Anything outside Latin-1 becomes "?", which the decoder refuses.
    const auto decoded = QByteArray::fromBase64Encoding(
        payload.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const Json json = Json::parse(decoded.decoded.begin(), decoded.decoded.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string())
        return std::nullopt;
    return QString::fromStdString(type->get<std::string>()).toLower();
}

std::optional<QString> find_token(const StorageEntries &entries)
{
    struct Candidate
    {
        const QString *key;
        QString bearer;
        std::optional<QString> type;
    };
    std::vector<Candidate> candidates;
    QSet<QString> seen;
    for (const auto &[key, value] : entries)
    {
        if (value.isEmpty())
            continue;
        std::vector<QString> tokens;
        if (value.contains(QLatin1String("bearer"), Qt::CaseInsensitive))
            tokens.push_back(value);
        for (QString &match : token_pattern_matches(value))
            tokens.push_back(std::move(match));
        for (const QString &token : tokens)
        {
            QString bearer = normalize_bearer(token);
            if (seen.contains(bearer))
                continue;
            seen.insert(bearer);
            std::optional<QString> type = token_type(bearer);
            candidates.push_back({&key, std::move(bearer), std::move(type)});
        }
    }
    if (candidates.empty())
        return std::nullopt;

    const Candidate *chosen = nullptr;
    for (const Candidate &candidate : candidates)
    {
        if (candidate.type == QStringLiteral("access"))
        {
            chosen = &candidate;
            break;
        }
    }
    for (const Candidate &candidate : candidates)
    {
        if (chosen)
            break;
        const QString key = candidate.key->toLower();
        if (key.contains(QLatin1String("token")) && !key.contains(QLatin1String("refresh")))
            chosen = &candidate;
    }
    if (!chosen)
        chosen = &candidates.front();

    register_secret(chosen->bearer.toStdString());
    register_secret(chosen->bearer.mid(7).trimmed().toStdString());
    return chosen->bearer;
}

// ---- the browser's storage and the session files ---------------------------------------------------------

CapturedStorage storage_from_script_result(const Json &result)
{
    if (!result.is_array() || result.size() != 2 || !result[0].is_array() || !result[1].is_array())
        return {};
    try
    {
        return CapturedStorage{entries_from_json(result[0]), entries_from_json(result[1])};
    }
    catch (const std::exception &)
    {
        VLOG_DEBUG(log(), "Storage capture gave entries of the wrong shape; ignored");
        return {};
    }
}

CapturedStorage capture_storage(webdriver::Session &driver)
{
    try
    {
        if (has_no_site_storage(driver.current_url()))
            return {};
        return storage_from_script_result(driver.execute_script(CAPTURE_STORAGE_SCRIPT));
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "Storage capture failed: {}", error.what());
        return {};
    }
}

SessionSnapshot read_session(webdriver::Session &driver)
{
    SessionSnapshot snapshot;
    try
    {
        // The raw reply keeps each cookie exactly as the browser reported it, members in its order.
        const Json cookies = driver.command("getAllCookies");
        if (cookies.is_array())
            for (const Json &cookie : cookies)
                if (cookie.is_object())
                    snapshot.cookies.push_back(cookie);
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "Cookies could not be read: {}", error.what());
    }
    snapshot.storage = capture_storage(driver);
    try
    {
        if (Json config = driver.execute_script(WEB_CONFIG_SCRIPT); config.is_object())
            snapshot.web_config = std::move(config);
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "Public configuration could not be read: {}", error.what());
    }
    try
    {
        if (const Json agent = driver.execute_script(USER_AGENT_SCRIPT); agent.is_string())
        {
            const QString text = QString::fromStdString(agent.get<std::string>()).trimmed();
            if (!text.isEmpty())
                snapshot.user_agent = text;
        }
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "User agent could not be read: {}", error.what());
    }
    return snapshot;
}

void write_session(const SessionSnapshot &snapshot)
{
    paths::ensure_directories();
    const Json local = entries_to_json(snapshot.storage.local);
    const Json session = entries_to_json(snapshot.storage.session);

    Json record = Json::object();
    record["cookies"] = snapshot.cookies.is_array() ? snapshot.cookies : Json::array();
    record["localStorage"] = local;
    record["sessionStorage"] = session;
    write_private_file(paths::SESSION_STATE_FILE(), session_json_text(record));

    Json storage = Json::object();
    storage["localStorage"] = local;
    storage["sessionStorage"] = session;
    write_private_file(STORAGE_SNAPSHOT_FILE(), session_json_text(storage));

    if (snapshot.web_config && snapshot.web_config->is_object())
    {
        try
        {
            write_private_file(paths::WEB_CONFIG_FILE(), session_json_text(*snapshot.web_config));
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "{}", error.what());
        }
    }
    if (snapshot.user_agent && !snapshot.user_agent->trimmed().isEmpty())
    {
        try
        {
            write_private_file(paths::USER_AGENT_FILE(), snapshot.user_agent->trimmed().toUtf8());
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "{}", error.what());
        }
    }

    StorageEntries all = snapshot.storage.local;
    all.insert(all.end(), snapshot.storage.session.begin(), snapshot.storage.session.end());
    const std::optional<QString> token = find_token(all);
    if (token)
        write_private_file(TOKEN_FILE(), token->trimmed().toUtf8());
    VLOG_INFO(log(), "Session files written: {} cookies, {} local and {} session storage entries, token {}",
              record["cookies"].size(), local.size(), session.size(), token ? "found" : "not found");
}

void save_session(webdriver::Session &driver) { write_session(read_session(driver)); }

// Leaves CREDENTIALS_FILE alone, so clearing the session does not forget the seller's login.
void clear_session_cache()
{
    // One file that cannot go (a folder in its place) must not keep the token and the rest on disk:
    // every file is tried, and the first failure is reported afterwards.
    std::optional<std::runtime_error> first_failure;
    for (const QString *path : {&paths::SESSION_STATE_FILE(), &STORAGE_SNAPSHOT_FILE(), &TOKEN_FILE(),
                                &paths::WEB_CONFIG_FILE(), &paths::USER_AGENT_FILE()})
    {
        try
        {
            remove_if_present(*path);
        }
        catch (const std::runtime_error &error)
        {
            if (!first_failure)
                first_failure = error;
        }
    }
    if (first_failure)
        throw *first_failure;
}

// ---- credentials ------------------------------------------------------------------------------------------

void save_credentials(const QString &email, const QString &password, CredentialStore &store)
{
    // Done before the first call that can throw, so the password is already registered when an
    // error is reported.
    register_secret(password.toStdString());
    paths::ensure_directories();
    // The store is written before the file is deleted: if this throws, the old file still holds
    // its credentials.
    store.write_entry({email, password});
    // The old file form of the credentials has served its purpose once the store holds them.
    try
    {
        remove_if_present(CREDENTIALS_FILE());
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log(), "{}", error.what());
    }
}

std::optional<Credentials> load_credentials(CredentialStore &store)
{
    try
    {
        if (const std::optional<StoredCredential> entry = store.read_entry())
            return from_entry(*entry);
    }
    catch (const CredentialStoreError &error)
    {
        // This case returns without trying the file, unlike other store failures: it reports a
        // call from the wrong thread, not an unavailable store.
        if (error.kind() == CredentialStoreError::Kind::interface_thread)
        {
            VLOG_WARNING(log(), "Credentials not read: the credential store is not read on the interface thread");
            return std::nullopt;
        }
        VLOG_WARNING(log(), "Credential store unavailable, trying the credential file: {}", error.what());
    }
    // Reached when the store holds no entry as well as when it failed.
    return read_credentials_file();
}

void load_credentials_async(QObject *context, std::function<void(std::optional<Credentials>)> done,
                            CredentialStore &store)
{
    // The callback is moved into the lambda because it has to outlive this call. Each path through
    // the lambda calls it once, with nothing when neither source has credentials.
    store.read_entry_async(context, [done = std::move(done)](CredentialReadResult result) {
        if (result.entry)
        {
            done(from_entry(*result.entry));
            return;
        }
        if (result.error)
            VLOG_WARNING(log(), "Credential store unavailable, trying the credential file: {}", result.error->what());
        done(read_credentials_file());
    });
}
} // namespace vorn::session_storage
