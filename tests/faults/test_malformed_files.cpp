#include "app/queue_manager.h"
#include "domain/queue_document.h"
#include "domain/queue_item.h"
#include "faults/fault_seed.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "platform/dotenv.h"
#include "platform/update_checker.h"
#include "site/session_storage.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// Malformed versions of every file VORN reads from disk, generated from valid ones by a seeded
// generator, each loaded through the program's own loaders: nothing crashes or hangs, and each loader
// reaches its documented outcome.

using namespace vorn;

namespace
{

enum class Target
{
    queue,
    session_state,
    storage_snapshot,
    token,
    web_config,
    user_agent,
    credentials,
    update_state,
    dotenv,
    settings,
    choices,
};

enum class Kind
{
    intact,
    empty,
    truncated,
    wrong_kind,
    huge_string,
    deep_open,
    deep_balanced,
    nul_bytes,
    invalid_utf8,
    bom,
    crlf,
    binary_junk,
    directory,
    unreadable,
};

struct TargetInfo
{
    Target target;
    const char *name;
    bool json;
};

const std::vector<TargetInfo> TARGETS = {
    {Target::queue, "queue.json", true},
    {Target::session_state, "session.json", true},
    {Target::storage_snapshot, "storage_snapshot.json", true},
    {Target::token, "token.txt", false},
    {Target::web_config, "web_config.json", true},
    {Target::user_agent, "user_agent.txt", false},
    {Target::credentials, "credentials.json", true},
    {Target::update_state, "update_state.json", true},
    {Target::dotenv, ".env", false},
    {Target::settings, "vorn.ini", false},
    {Target::choices, "settings.ini", false},
};

const std::string EMAIL = "seller@example.com";
const std::string PASSWORD = "비밀번호-Pw-1234";
const std::string ACCESS_TOKEN = "Bearer eyJhbGciOiJIUzI1NiJ9.eyJ0eXBlIjoiYWNjZXNzIn0.c2lnbmF0dXJl";

std::string base64(const std::string &text) { return QByteArray::fromStdString(text).toBase64().toStdString(); }

// Values of the wrong kind for any member: every JSON kind, a number no whole-number reading takes,
// numeric and non-numeric text.
const std::vector<std::pair<const char *, Json>> WRONG_VALUES = {
    {"null", Json()},         {"true", Json(true)},         {"-1", Json(-1)},      {"1e300", Json(1e300)},
    {"text", Json("텍스트")}, {"numeric text", Json("12")}, {"[]", Json::array()}, {"{}", Json::object()},
};

Json valid_document(Target target)
{
    switch (target)
    {
    case Target::queue:
        return build_queue_document(
            {Json{{"id", "3001"},
                  {"name", "나이키 덩크 로우 레트로 블랙"},
                  {"size", "240 x 2, 250 x 1"},
                  {"quantity", 3},
                  {"variants", Json::array({Json{{"size", "240"}, {"quantity", 2}, {"size_index", 2}},
                                            Json{{"size", "250"}, {"quantity", 1}, {"size_index", 3}}})},
                  {"queue_uid", "0b7d3c1e-2f4a-4c55-9d6e-7f8a9b0c1d2e"},
                  {"image_url", "https://kream-phinf.pstatic.net/a.png"},
                  {"status", STATUS_WAITING},
                  {"success_count", 0},
                  {"failure_count", 1},
                  {"last_log", "[09:00:00] 페이지 이동"},
                  {"last_error", ""}}});
    case Target::session_state:
        return Json{{"cookies", Json::array({Json{{"name", "_kream_session"},
                                                  {"value", "abc"},
                                                  {"path", "/"},
                                                  {"domain", ".kream.co.kr"},
                                                  {"secure", true},
                                                  {"httpOnly", true},
                                                  {"sameSite", "Lax"},
                                                  {"expiry", 1790000000}}})},
                    {"localStorage", Json::array({Json::array({"accessToken", ACCESS_TOKEN})})},
                    {"sessionStorage", Json::array({Json::array({"최근검색", "덩크"})})}};
    case Target::storage_snapshot:
        return Json{{"localStorage", Json::array({Json::array({"accessToken", ACCESS_TOKEN})})},
                    {"sessionStorage", Json::array({Json::array({"최근검색", "덩크"})})}};
    case Target::web_config:
        return Json{{"apiBaseUrl", "https://api.kream.co.kr"}, {"locale", "ko"}, {"version", 3}};
    case Target::credentials:
        return Json{{"email", base64(EMAIL)}, {"password", base64(PASSWORD)}};
    case Target::update_state:
        return Json{{"last_prompted_version", "1.2.0"}};
    default:
        return Json();
    }
}

QByteArray valid_bytes(Target target)
{
    switch (target)
    {
    case Target::token:
        return QByteArray::fromStdString(ACCESS_TOKEN);
    case Target::user_agent:
        return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
    case Target::dotenv:
        return "# 로컬 설정\nKREAM_HEADLESS=0\nexport KAKAOTALK_URL=\"https://open.kakao.com/o/abc\"\n"
               "KAKAOTALK_CODE='코드 123'\nVORN_FAULT_SENTINEL=from-file\n";
    case Target::settings:
        return "[Browser]\nheadless = no\nuser_agent = Mozilla/5.0 (X11)\n\n[Search]\nlimit = 30\n";
    case Target::choices:
        return "[Startup]\nauto_login = yes\n";
    default:
        return QByteArray::fromStdString(valid_document(target).dump(2, ' ', false));
    }
}

// Every place in a document: the whole, each member and each element, as JSON pointers.
void collect_pointers(const Json &value, const std::string &at, std::vector<std::string> &out)
{
    out.push_back(at);
    if (value.is_object())
        for (const auto &[key, member] : value.items())
            collect_pointers(member, at + "/" + key, out);
    else if (value.is_array())
        for (std::size_t i = 0; i < value.size(); ++i)
            collect_pointers(value[i], at + "/" + std::to_string(i), out);
}

// The first text value of a document, where a huge string goes.
std::string first_string_pointer(const Json &document)
{
    std::vector<std::string> pointers;
    collect_pointers(document, "", pointers);
    for (const std::string &pointer : pointers)
        if (document.at(Json::json_pointer(pointer)).is_string())
            return pointer;
    return {};
}

constexpr int DEPTH = 100000;
constexpr qsizetype HUGE_SIZES[] = {8 << 20, 70 << 20}; // under and over the queue's 64 MiB limit

struct Generated
{
    QByteArray bytes;
    std::string replaced_pointer; // wrong_kind: where; huge_string: which text
    Json replacement;
};

Generated generate(Target target, Kind kind, int variant, const std::string &pointer, std::mt19937 &rng)
{
    const QByteArray valid = valid_bytes(target);
    const bool json = valid_document(target) != Json();
    const auto position = [&rng](qsizetype size) {
        return std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(size - 1, 0))(rng);
    };
    Generated out;
    switch (kind)
    {
    case Kind::intact:
    case Kind::directory:
    case Kind::unreadable:
        out.bytes = valid;
        break;
    case Kind::empty:
        break;
    case Kind::truncated:
        out.bytes = valid.left(std::max<qsizetype>(1, position(valid.size())));
        break;
    case Kind::wrong_kind: {
        Json document = valid_document(target);
        out.replaced_pointer = pointer;
        out.replacement = WRONG_VALUES[std::size_t(variant)].second;
        document[Json::json_pointer(pointer)] = out.replacement;
        out.bytes = QByteArray::fromStdString(document.dump(2, ' ', false));
        break;
    }
    case Kind::huge_string: {
        const qsizetype size = HUGE_SIZES[variant];
        std::string text;
        text.reserve(std::size_t(size));
        while (qsizetype(text.size()) + 3 <= size)
            text += "가";
        if (json)
        {
            Json document = valid_document(target);
            out.replaced_pointer = first_string_pointer(document);
            out.replacement = text;
            document[Json::json_pointer(out.replaced_pointer)] = std::move(text);
            out.bytes = QByteArray::fromStdString(document.dump(2, ' ', false));
        }
        else if (target == Target::dotenv)
            out.bytes = "KAKAOTALK_CODE=" + QByteArray::fromStdString(text) + "\nKREAM_HEADLESS=0\n";
        else if (target == Target::settings)
            out.bytes = "[Browser]\nuser_agent = " + QByteArray::fromStdString(text) + "\n";
        else if (target == Target::choices)
            out.bytes = "[Startup]\nauto_login = " + QByteArray::fromStdString(text) + "\n";
        else
            out.bytes = QByteArray::fromStdString(text);
        break;
    }
    case Kind::deep_open:
        out.bytes = QByteArray(DEPTH, '[');
        break;
    case Kind::deep_balanced: {
        const QByteArray nested = QByteArray(DEPTH, '[') + QByteArray(DEPTH, ']');
        if (variant == 0 || !json)
            out.bytes = nested;
        else
        {
            // Deep inside an otherwise valid document, in place of its first text.
            Json document = valid_document(target);
            document[Json::json_pointer(first_string_pointer(document))] = "@@";
            out.bytes = QByteArray::fromStdString(document.dump(2, ' ', false));
            out.bytes.replace("\"@@\"", nested);
        }
        break;
    }
    case Kind::nul_bytes:
        out.bytes = valid;
        for (int n = std::uniform_int_distribution<int>(1, 4)(rng); n > 0; --n)
            out.bytes.insert(position(out.bytes.size()), '\0');
        break;
    case Kind::invalid_utf8: {
        static const QByteArray bad[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe0\x80", "\x80\x80\x80"};
        out.bytes = valid;
        qsizetype at = position(valid.size());
        if (json)
        {
            // Inside a text: right after a quote.
            std::vector<qsizetype> quotes;
            for (qsizetype i = 0; i < valid.size(); ++i)
                if (valid[i] == '"')
                    quotes.push_back(i + 1);
            at = quotes[std::uniform_int_distribution<std::size_t>(0, quotes.size() - 1)(rng)];
        }
        out.bytes.insert(at, bad[std::uniform_int_distribution<int>(0, 4)(rng)]);
        break;
    }
    case Kind::bom:
        out.bytes = "\xEF\xBB\xBF" + valid;
        break;
    case Kind::crlf:
        out.bytes = valid;
        out.bytes.replace("\n", "\r\n");
        break;
    case Kind::binary_junk:
        out.bytes.resize(std::uniform_int_distribution<qsizetype>(64, 4096)(rng));
        for (char &c : out.bytes)
            c = char(std::uniform_int_distribution<int>(0, 255)(rng));
        break;
    }
    return out;
}

QString target_path(Target target)
{
    switch (target)
    {
    case Target::queue:
        return paths::QUEUE_STATE_FILE();
    case Target::session_state:
        return paths::SESSION_STATE_FILE();
    case Target::storage_snapshot:
        return session_storage::STORAGE_SNAPSHOT_FILE();
    case Target::token:
        return session_storage::TOKEN_FILE();
    case Target::web_config:
        return paths::WEB_CONFIG_FILE();
    case Target::user_agent:
        return paths::USER_AGENT_FILE();
    case Target::credentials:
        return session_storage::CREDENTIALS_FILE();
    case Target::update_state:
        return paths::UPDATE_STATE_FILE();
    case Target::dotenv:
        return test::test_home() + QStringLiteral("/program/.env");
    case Target::settings:
        return test::test_home() + QStringLiteral("/program/vorn.ini");
    case Target::choices:
        return paths::SETTINGS_FILE();
    }
    return {};
}

const std::vector<QString> &session_files()
{
    static const std::vector<QString> files = {paths::SESSION_STATE_FILE(), session_storage::STORAGE_SNAPSHOT_FILE(),
                                               session_storage::TOKEN_FILE(), paths::WEB_CONFIG_FILE(),
                                               paths::USER_AGENT_FILE()};
    return files;
}

void remove_path(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the malformed file in place: bytes, or a folder (with something inside, so that it cannot be
// removed as an empty one), or bytes nobody may read.
bool place(const QString &path, Kind kind, const QByteArray &bytes)
{
    remove_path(path);
    if (kind == Kind::directory)
        return QDir().mkpath(path) && write_bytes(path + QStringLiteral("/inside"), "x");
    if (!write_bytes(path, bytes))
        return false;
    if (kind == Kind::unreadable)
        return QFile::setPermissions(path, QFileDevice::Permissions());
    return true;
}

// While alive, the process acts as an ordinary user who owns `folder` but may not read a file with no
// permissions, as the seller would be; root reads any file. Loaders run under it for "unreadable" rows.
class ActingAsUser final
{
public:
    ActingAsUser(bool on, QString folder) : m_folder(std::move(folder))
    {
        if (!on || ::geteuid() != 0)
            return;
        m_active = ::chown(QFile::encodeName(m_folder).constData(), NOBODY, NOBODY) == 0 && ::seteuid(NOBODY) == 0;
    }
    ~ActingAsUser()
    {
        if (!m_active)
            return;
        if (::seteuid(0) != 0 || ::chown(QFile::encodeName(m_folder).constData(), 0, 0) != 0)
            qFatal("cannot return to root");
    }
    ActingAsUser(const ActingAsUser &) = delete;
    ActingAsUser &operator=(const ActingAsUser &) = delete;

private:
    static constexpr uid_t NOBODY = 65534;
    QString m_folder;
    bool m_active = false;
};

// Whether another user can walk down to `path`: the unreadable rows act as `nobody`, for whom a
// folder above the test home that only root may enter (a clone in a 0700 temporary folder) makes
// every file look missing rather than unreadable.
bool others_can_reach(const QString &path)
{
    for (QDir dir(path);;)
    {
        if (!(QFile::permissions(dir.absolutePath()) & QFileDevice::ExeOther))
            return false;
        if (dir.isRoot() || !dir.cdUp())
            return true;
    }
}

QStringList set_aside_queue_files()
{
    return QDir(paths::STORAGE_DIR())
        .entryList({QStringLiteral("queue.json.corrupt-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Whether a whole-number reading takes the value (null, booleans, numbers in range, integer text).
bool whole_number_value(const Json &value)
{
    if (value.is_null() || value.is_boolean() || value.is_number_integer() || value.is_number_unsigned())
        return true;
    if (value.is_number_float())
        return std::abs(value.get<double>()) < 2147483648.0;
    if (value.is_string())
        return value.get<std::string>() == "12";
    return false;
}

// What restoring the queue from a valid file with one wrong value does: the number of items restored,
// or -1 when the file cannot be used.
int queue_outcome(const std::string &pointer, const Json &value)
{
    if (pointer.empty())
        return -1;
    if (pointer == "/version")
        return 1;
    if (pointer == "/items")
        return value == Json::array() ? 0 : -1;
    if (pointer == "/items/0")
        return 0; // not an object, or one without an id
    if (pointer == "/items/0/id")
        return is_truthy(value) ? 1 : 0;
    if (pointer.ends_with("/quantity"))
        return whole_number_value(value) ? 1 : -1;
    return 1;
}

std::string queue_line(const QueueSnapshot &items)
{
    return build_queue_document(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace

class TestMalformedFiles final : public QObject
{
    Q_OBJECT

    quint32 m_seed = 0;
    int m_rows = 0;

    void check_queue(Kind kind, const Generated &file, bool unreadable)
    {
        const QString path = paths::QUEUE_STATE_FILE();
        int expected = -1;
        switch (kind)
        {
        case Kind::intact:
        case Kind::bom:
        case Kind::crlf:
            expected = 1;
            break;
        case Kind::huge_string:
            expected = file.bytes.size() <= qsizetype(MAX_QUEUE_FILE_BYTES) ? 1 : -1;
            break;
        case Kind::wrong_kind:
            expected = queue_outcome(file.replaced_pointer, file.replacement);
            break;
        default:
            expected = -1;
        }

        QueueManager queue(path, std::chrono::hours(1));
        const Json kept{{"id", "9001"}, {"name", "이미 있던 항목"}, {"size", "260 x1"}, {"quantity", 1}};
        queue.add_item(vorn::test::item_from_fields(kept));
        const std::string before = queue_line(queue.items());
        int restored = 0;
        {
            ActingAsUser user(unreadable, paths::STORAGE_DIR());
            restored = queue.load_minimal();
        }

        if (expected >= 0)
        {
            QCOMPARE(restored, expected);
            QCOMPARE(queue.count(), expected);
            QVERIFY(set_aside_queue_files().isEmpty());
            QCOMPARE(read_bytes(path), file.bytes); // untouched until the next save
            // A file the queue wrote itself comes back as it was.
            if (kind != Kind::wrong_kind)
                QCOMPARE(queue_line(queue.items()), Json::parse(file.bytes.mid(kind == Kind::bom ? 3 : 0).toStdString())
                                                        .dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        else
        {
            // Set aside under a name of its own, the queue as it was.
            QCOMPARE(restored, 0);
            QCOMPARE(queue_line(queue.items()), before);
            QVERIFY(!QFileInfo::exists(path));
            const QStringList aside = set_aside_queue_files();
            QCOMPARE(aside.size(), 1);
            const QString corrupt = paths::STORAGE_DIR() + QLatin1Char('/') + aside.first();
            if (kind == Kind::directory)
                QVERIFY(QFileInfo(corrupt).isDir());
            else
                QCOMPARE(read_bytes(corrupt), file.bytes);
        }

        // The next save writes a good file and never overwrites the set-aside one.
        if (queue.count() > 0)
            queue.update(queue.items().front().queue_uid(), {.status = QueueStatus::stopped});
        else
            queue.add_item(vorn::test::item_from_fields(kept));
        queue.flush_pending_save();
        const Json written = Json::parse(read_bytes(path).toStdString(), nullptr, false);
        QVERIFY(!written.is_discarded());
        QCOMPARE(written.dump(-1, ' ', false, Json::error_handler_t::replace), queue_line(queue.items()));
        for (const QString &name : set_aside_queue_files())
        {
            const QString corrupt = paths::STORAGE_DIR() + QLatin1Char('/') + name;
            if (kind != Kind::directory)
                QCOMPARE(read_bytes(corrupt), file.bytes);
            remove_path(corrupt);
        }
    }

    // No part of VORN reads these back; what must hold is that logging out deletes them and the next
    // login replaces them, whatever they hold.
    void check_session_file(Target target, Kind kind, const QByteArray &bytes)
    {
        const QString path = target_path(target);
        const bool must_write =
            target == Target::session_state || target == Target::storage_snapshot || target == Target::token;
        for (const QString &other : session_files())
            if (other != path)
                QVERIFY(write_bytes(other, "{}"));

        // Logout: every other file goes even when this one cannot.
        bool refused = false;
        try
        {
            session_storage::clear_session_cache();
        }
        catch (const std::runtime_error &)
        {
            refused = true;
        }
        QCOMPARE(refused, kind == Kind::directory);
        for (const QString &other : session_files())
            if (other != path)
                QVERIFY2(!QFileInfo::exists(other), qPrintable(other));
        QCOMPARE(QFileInfo::exists(path), kind == Kind::directory);

        // Login: the file is replaced by the new session's.
        QVERIFY(place(path, kind, bytes));
        session_storage::SessionSnapshot snapshot;
        snapshot.cookies = valid_document(Target::session_state)["cookies"];
        snapshot.storage.local = {{QStringLiteral("accessToken"), QString::fromStdString(ACCESS_TOKEN)}};
        snapshot.storage.session = {{QStringLiteral("최근검색"), QStringLiteral("덩크")}};
        snapshot.web_config = valid_document(Target::web_config);
        snapshot.user_agent = QString::fromUtf8(valid_bytes(Target::user_agent));
        refused = false;
        try
        {
            session_storage::write_session(snapshot);
        }
        catch (const std::runtime_error &)
        {
            refused = true;
        }
        QCOMPARE(refused, kind == Kind::directory && must_write);
        if (kind == Kind::directory)
        {
            QVERIFY(QFileInfo(path).isDir());
            return;
        }
        const QByteArray expected = target == Target::token || target == Target::user_agent
                                        ? valid_bytes(target)
                                        : QByteArray::fromStdString(valid_document(target).dump(2, ' ', false));
        QCOMPARE(read_bytes(path), expected);
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void check_credentials(Kind kind, bool unreadable)
    {
        InMemoryCredentialStore store; // holds no entry: the file is read
        std::optional<session_storage::Credentials> loaded;
        {
            ActingAsUser user(unreadable, paths::SESSION_DIR());
            loaded = session_storage::load_credentials(store);
        }
        const bool usable = kind == Kind::intact || kind == Kind::bom || kind == Kind::crlf;
        QCOMPARE(loaded.has_value(), usable);
        if (usable)
        {
            QCOMPARE(loaded->email.toStdString(), EMAIL);
            QCOMPARE(loaded->password.toStdString(), PASSWORD);
        }
    }

    void check_update_state(Kind kind, const Generated &file, bool unreadable)
    {
        std::optional<QString> expected;
        if (kind == Kind::intact || kind == Kind::bom || kind == Kind::crlf)
            expected = QStringLiteral("1.2.0");
        else if ((kind == Kind::wrong_kind || kind == Kind::huge_string) &&
                 file.replaced_pointer == "/last_prompted_version" && file.replacement.is_string() &&
                 !file.replacement.get<std::string>().empty())
            expected = QString::fromStdString(file.replacement.get<std::string>());

        int opened = 0;
        update_checker::UpdateCheckerSettings settings;
        settings.state_file = paths::UPDATE_STATE_FILE();
        settings.open_page = [&opened](const QUrl &) {
            ++opened;
            return true;
        };
        const update_checker::UpdateChecker checker(settings);
        {
            ActingAsUser user(unreadable, paths::APP_ROOT());
            QCOMPARE(checker.last_prompted_version(), expected);
        }
        // A newer release is offered once, and remembered over the damaged state.
        QVERIFY(checker.maybe_open_update_page(QStringLiteral("9.9.9")));
        QCOMPARE(opened, 1);
        if (kind == Kind::directory)
            return;
        QCOMPARE(checker.last_prompted_version(), std::optional<QString>(QStringLiteral("9.9.9")));
        QVERIFY(!checker.maybe_open_update_page(QStringLiteral("9.9.9")));
    }

    void check_dotenv(Kind kind, bool unreadable)
    {
        const QString path = target_path(Target::dotenv);
        qunsetenv("KREAM_HEADLESS");
        qputenv("VORN_FAULT_SENTINEL", "from-environment");
        const QStringList before = QProcessEnvironment::systemEnvironment().keys();
        bool loaded = false;
        {
            ActingAsUser user(unreadable, QFileInfo(path).absolutePath());
            loaded = dotenv::load(path);
        }
        QCOMPARE(loaded, kind != Kind::directory && kind != Kind::unreadable);
        // A variable already set keeps its value, whatever the file holds.
        QCOMPARE(qgetenv("VORN_FAULT_SENTINEL"), QByteArray("from-environment"));
        const bool applied = kind == Kind::intact || kind == Kind::bom || kind == Kind::crlf;
        if (applied)
        {
            QCOMPARE(qgetenv("KREAM_HEADLESS"), QByteArray("0"));
            QCOMPARE(qgetenv("KAKAOTALK_URL"), QByteArray("https://open.kakao.com/o/abc"));
            QCOMPARE(QString::fromUtf8(qgetenv("KAKAOTALK_CODE")), QStringLiteral("코드 123"));
        }

        // The settings take whatever KREAM_HEADLESS now holds, and always have a mode.
        const ConfigManager config;
        const QString headless = config.cfg->get("Browser", "headless");
        const QByteArray value = qgetenv("KREAM_HEADLESS").toLower();
        const bool windowed =
            qEnvironmentVariableIsSet("KREAM_HEADLESS") && (value == "0" || value == "false" || value == "no");
        QCOMPARE(headless, windowed ? QStringLiteral("no") : QStringLiteral("yes"));
        if (applied)
            QCOMPARE(headless, QStringLiteral("no"));

        const QProcessEnvironment after = QProcessEnvironment::systemEnvironment();
        for (const QString &key : after.keys())
            if (!before.contains(key))
                qunsetenv(key.toLocal8Bit().constData());
        qunsetenv("VORN_FAULT_SENTINEL");
    }

    void check_settings(Kind kind, bool unreadable)
    {
        qunsetenv("KREAM_HEADLESS");
        std::unique_ptr<ConfigManager> config;
        {
            ActingAsUser user(unreadable, QFileInfo(target_path(Target::settings)).absolutePath());
            config = std::make_unique<ConfigManager>(target_path(Target::settings));
        }
        const IniConfig &cfg = *config->cfg;
        // The file, when it reads as settings; the built-in defaults when it does not.
        const bool from_file = cfg.get("Search", "limit") != QStringLiteral("50");
        const bool usable = kind == Kind::intact || kind == Kind::bom || kind == Kind::crlf;
        const bool unusable = kind == Kind::directory || kind == Kind::invalid_utf8 || kind == Kind::binary_junk ||
                              kind == Kind::unreadable;
        if (usable)
        {
            QCOMPARE(cfg.get("Search", "limit"), QStringLiteral("30"));
            QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("no"));
        }
        if (unusable)
            QVERIFY(!from_file);
        if (!from_file)
        {
            QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("yes"));
            QCOMPARE(cfg.get("Browser", "user_agent"), default_user_agent());
        }
    }

    // The seller's choices: an intact file turns the sign-in at start on; anything else leaves the run on
    // its defaults (a value that is no yes or no reads as off), and the next choice saved is kept whole.
    void check_choices(Kind kind, bool unreadable, const QByteArray &bytes)
    {
        qunsetenv("KREAM_HEADLESS");
        std::unique_ptr<ConfigManager> config;
        {
            ActingAsUser user(unreadable, paths::APP_ROOT());
            config = std::make_unique<ConfigManager>(std::nullopt, paths::SETTINGS_FILE());
        }
        IniConfig &cfg = *config->cfg;
        QCOMPARE(cfg.get("Browser", "user_agent"), default_user_agent());
        QCOMPARE(cfg.get_int("Search", "limit", 100), 50);
        // A cut that only takes the last line's end leaves the choice whole.
        const bool usable = kind == Kind::intact || kind == Kind::bom || kind == Kind::crlf ||
                            (kind == Kind::truncated && bytes == valid_bytes(Target::choices).chopped(1));
        bool on = false;
        try
        {
            on = cfg.get_boolean(STARTUP_SECTION, AUTO_LOGIN_KEY, false);
        }
        catch (const std::invalid_argument &)
        {
            QVERIFY(!usable);
        }
        QCOMPARE(on, usable);

        QVERIFY(!cfg.save_choice(STARTUP_SECTION, AUTO_LOGIN_KEY, QStringLiteral("no")));
        const ConfigManager next(std::nullopt, paths::SETTINGS_FILE());
        QCOMPARE(next.cfg->get(STARTUP_SECTION, AUTO_LOGIN_KEY), QStringLiteral("no"));
    }

private slots:
    void initTestCase()
    {
        m_seed = test::fault_seed();
        test::wipe_data_folder();
        paths::ensure_directories();
        QDir(test::test_home() + QStringLiteral("/program")).removeRecursively();
        QVERIFY(QDir().mkpath(test::test_home() + QStringLiteral("/program")));
    }

    void cleanupTestCase()
    {
        qInfo("%d malformed files loaded", m_rows);
        test::wipe_data_folder();
        QDir(test::test_home() + QStringLiteral("/program")).removeRecursively();
    }

    void malformed_file_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("pointer");

        const auto row = [](const TargetInfo &info, Kind kind, int variant, const std::string &pointer,
                            const QString &label) {
            QTest::addRow("%s: %s", info.name, qPrintable(label))
                << int(info.target) << int(kind) << variant << QString::fromStdString(pointer);
        };
        for (const TargetInfo &info : TARGETS)
        {
            row(info, Kind::intact, 0, {}, QStringLiteral("intact"));
            row(info, Kind::empty, 0, {}, QStringLiteral("empty"));
            for (int v = 0; v < 4; ++v)
                row(info, Kind::truncated, v, {}, QStringLiteral("truncated #%1").arg(v));
            if (info.json)
            {
                std::vector<std::string> pointers;
                collect_pointers(valid_document(info.target), "", pointers);
                for (const std::string &pointer : pointers)
                    for (std::size_t v = 0; v < WRONG_VALUES.size(); ++v)
                        row(info, Kind::wrong_kind, int(v), pointer,
                            QStringLiteral("%1 = %2").arg(
                                QString::fromStdString(pointer.empty() ? "(document)" : pointer),
                                QString::fromLatin1(WRONG_VALUES[v].first)));
            }
            row(info, Kind::huge_string, 0, {}, QStringLiteral("8 MiB text"));
            row(info, Kind::huge_string, 1, {}, QStringLiteral("70 MiB text"));
            row(info, Kind::deep_open, 0, {}, QStringLiteral("100000 ["));
            row(info, Kind::deep_balanced, 0, {}, QStringLiteral("100000 nested lists"));
            if (info.json)
                row(info, Kind::deep_balanced, 1, {}, QStringLiteral("100000 nested lists as a member"));
            for (int v = 0; v < 3; ++v)
                row(info, Kind::nul_bytes, v, {}, QStringLiteral("NUL bytes #%1").arg(v));
            for (int v = 0; v < 3; ++v)
                row(info, Kind::invalid_utf8, v, {}, QStringLiteral("invalid UTF-8 #%1").arg(v));
            row(info, Kind::bom, 0, {}, QStringLiteral("byte order mark"));
            row(info, Kind::crlf, 0, {}, QStringLiteral("CRLF line ends"));
            for (int v = 0; v < 3; ++v)
                row(info, Kind::binary_junk, v, {}, QStringLiteral("binary junk #%1").arg(v));
            row(info, Kind::directory, 0, {}, QStringLiteral("directory in its place"));
            row(info, Kind::unreadable, 0, {}, QStringLiteral("no read permission"));
        }
    }

    void malformed_file()
    {
        QFETCH(int, target);
        QFETCH(int, kind);
        QFETCH(int, variant);
        QFETCH(QString, pointer);
        const auto which = Target(target);
        const auto how = Kind(kind);

        std::mt19937 rng(m_seed ^ (quint32(qHash(QString::fromLatin1(QTest::currentDataTag()))) * 2654435761U));
        const Generated file = generate(which, how, variant, pointer.toStdString(), rng);
        const QString path = target_path(which);
        QVERIFY(place(path, how, file.bytes));
        ++m_rows;
        const bool unreadable = how == Kind::unreadable;
        if (unreadable && ::geteuid() == 0 && !others_can_reach(test::test_home()))
            QSKIP("the test home lies below a folder that only root may enter");

        QElapsedTimer took;
        took.start();
        switch (which)
        {
        case Target::queue:
            check_queue(how, file, unreadable);
            break;
        case Target::session_state:
        case Target::storage_snapshot:
        case Target::token:
        case Target::web_config:
        case Target::user_agent:
            check_session_file(which, how, file.bytes);
            break;
        case Target::credentials:
            check_credentials(how, unreadable);
            break;
        case Target::update_state:
            check_update_state(how, file, unreadable);
            break;
        case Target::dotenv:
            check_dotenv(how, unreadable);
            break;
        case Target::settings:
            check_settings(how, unreadable);
            break;
        case Target::choices:
            check_choices(how, unreadable, file.bytes);
            break;
        }
        // No loader hangs on what it reads.
        QVERIFY2(took.elapsed() < 60000 * test::HANG_BOUND_SCALE, qPrintable(QString::number(took.elapsed())));
        remove_path(path);
    }
};

QTEST_GUILESS_MAIN(TestMalformedFiles)
#include "test_malformed_files.moc"
