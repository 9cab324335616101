// Session files, token rules and credentials, on real files in the test's own data folder, with the
// in-memory credential store standing in for the system one.
#include "site/session_storage.h"

#include "platform/app_paths.h"
#include "platform/save_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

using namespace vorn::session_storage;
using vorn::CredentialStoreError;
using vorn::InMemoryCredentialStore;
using vorn::Json;
using namespace Qt::StringLiterals;

namespace
{
// JSON fixtures are written with single quotes, which stand for double quotes.
QByteArray dq(const char *text) { return QByteArray(text).replace('\'', '"'); }

// Token parts use the URL alphabet without padding; a trailing "=" would not fit the token pattern
// tested further down.
QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A JWT-shaped token whose payload is `payload` (JSON text).
QString jwt(const QByteArray &payload, const QByteArray &signature = "c2lnbmF0dXJl")
{
    // The header's opening brace and quote encode to "eyJ", which gives the token the "ey" start
    // that the search looks for. The signature is a fixed text, and nothing is signed.
    return QString::fromLatin1(base64url(dq("{'alg':'HS256','typ':'JWT'}")) + '.' + base64url(payload) + '.' +
                               signature);
}

StorageEntries entries_from(const QStringList &keys_and_values)
{
    // Keys stand at even places and values at odd ones, a flat form that fits a QStringList
    // column. Order and repeated keys are kept, since the choice of token depends on them; a last
    // key without a value is dropped.
    StorageEntries entries;
    for (qsizetype i = 0; i + 1 < keys_and_values.size(); i += 2)
        entries.emplace_back(keys_and_values[i], keys_and_values[i + 1]);
    return entries;
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a caller notices it through the comparison
    // with the expected bytes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void write_all(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // These macros return from the function they stand in, which is why the helper returns void; a
    // failure is recorded for the running test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool is_owner_only(const QString &path)
{
#if defined(Q_OS_WIN)
    // Windows has no permission bits: the file takes the access list of its folder, which in the data
    // folder under the profile is the user's own. Its owner must still read and write it.
    return QFileInfo::exists(path) && (QFile::permissions(path) & vorn::OWNER_ONLY) == vorn::OWNER_ONLY;
#else
    namespace fs = std::filesystem;
    const fs::perms mode = fs::status(path.toStdString()).permissions() & fs::perms::mask;
    return mode == (fs::perms::owner_read | fs::perms::owner_write);
#endif
}

QByteArray credentials_json(const QByteArray &email, const QByteArray &password)
{
    // Base64 contains no quotes or backslashes, so the values can be joined into the JSON text
    // without escaping.
    return dq("{'email': '") + email.toBase64() + dq("', 'password': '") + password.toBase64() + dq("'}");
}
// The session files of the fixture below, byte for byte.
QByteArray expected_session_file(const QByteArray &access)
{
    // Fixes the layout too: two-space indent, object keys in alphabetical order, Korean text as
    // UTF-8 and no final line break. Storage entries are pairs in a list, which keeps "theme"
    // before "accessToken" as captured.
    return dq("{\n"
              "  'cookies': [\n"
              "    {\n"
              "      'domain': '.kream.co.kr',\n"
              "      'expiry': 1767225600,\n"
              "      'httpOnly': true,\n"
              "      'name': '_kream_session',\n"
              "      'path': '/',\n"
              "      'sameSite': 'Lax',\n"
              "      'secure': true,\n"
              "      'value': 'abc'\n"
              "    }\n"
              "  ],\n"
              "  'localStorage': [\n"
              "    [\n"
              "      'theme',\n"
              "      '다크 모드'\n"
              "    ],\n"
              "    [\n"
              "      'accessToken',\n"
              "      '") +
           access +
           dq("'\n"
              "    ]\n"
              "  ],\n"
              "  'sessionStorage': []\n"
              "}");
}

// The storage part of the session file without the cookies, so a change to the entry layout has to
// be made in both functions.
QByteArray expected_snapshot_file(const QByteArray &access)
{
    return dq("{\n"
              "  'localStorage': [\n"
              "    [\n"
              "      'theme',\n"
              "      '다크 모드'\n"
              "    ],\n"
              "    [\n"
              "      'accessToken',\n"
              "      '") +
           access +
           dq("'\n"
              "    ]\n"
              "  ],\n"
              "  'sessionStorage': []\n"
              "}");
}

// An empty object and an empty list stay on one line even in indented output.
const QByteArray EXPECTED_WEB_CONFIG_FILE = dq("{\n"
                                               "  'apiBase': 'https://api.example',\n"
                                               "  'flags': {},\n"
                                               "  'list': []\n"
                                               "}");

// Both storage lists are written even when empty, so a reader finds the same keys whatever the
// page held.
const QByteArray EXPECTED_BLANK_PAGE_SESSION_FILE = dq("{\n"
                                                       "  'cookies': [\n"
                                                       "    {\n"
                                                       "      'name': 'a',\n"
                                                       "      'value': 'b'\n"
                                                       "    }\n"
                                                       "  ],\n"
                                                       "  'localStorage': [],\n"
                                                       "  'sessionStorage': []\n"
                                                       "}");
} // namespace

class TestSessionStorage final : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and again for each table row, so a file written
    // by one row cannot answer for the next.
    void init() { vorn::test::wipe_data_folder(); }

    void session_files_hold_exactly_the_snapshot()
    {
        const QString access = jwt(dq("{'type':'access','sub':'1'}"));
        SessionSnapshot snapshot;
        snapshot.cookies = Json::parse(
            dq("[{'domain':'.kream.co.kr','expiry':1767225600,'httpOnly':true,\n"
               "            'name':'_kream_session','path':'/','sameSite':'Lax','secure':true,'value':'abc'}]"));
        snapshot.storage.local = {{QStringLiteral("theme"), QStringLiteral("다크 모드")},
                                  {QStringLiteral("accessToken"), access}};
        snapshot.web_config = Json::parse(dq("{'apiBase':'https://api.example','flags':{},'list':[]}"));
        snapshot.user_agent = QStringLiteral("  Mozilla/5.0 Test\n");
        write_session(snapshot);

        const QByteArray expected_session = expected_session_file(access.toLatin1());
        QCOMPARE(read_all(vorn::paths::SESSION_STATE_FILE()), expected_session);
        QCOMPARE(read_all(STORAGE_SNAPSHOT_FILE()), expected_snapshot_file(access.toLatin1()));
        QCOMPARE(read_all(vorn::paths::WEB_CONFIG_FILE()), EXPECTED_WEB_CONFIG_FILE);
        QCOMPARE(read_all(TOKEN_FILE()), "Bearer " + access.toLatin1());
        QCOMPARE(read_all(vorn::paths::USER_AGENT_FILE()), QByteArray("Mozilla/5.0 Test"));

        for (const QString &path : {vorn::paths::SESSION_STATE_FILE(), STORAGE_SNAPSHOT_FILE(), TOKEN_FILE(),
                                    vorn::paths::WEB_CONFIG_FILE(), vorn::paths::USER_AGENT_FILE()})
            QVERIFY2(is_owner_only(path), qPrintable(path));
    }

    void session_without_token_or_page_data_keeps_the_old_files()
    {
        vorn::paths::ensure_directories();
        write_all(TOKEN_FILE(), "Bearer old");
        write_all(vorn::paths::USER_AGENT_FILE(), "old agent");
        write_all(vorn::paths::WEB_CONFIG_FILE(), "{}");
        // A file left readable by others is tightened when rewritten.
        QFile::setPermissions(vorn::paths::SESSION_STATE_FILE(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        write_all(vorn::paths::SESSION_STATE_FILE(), "{}");
        QFile::setPermissions(vorn::paths::SESSION_STATE_FILE(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

        SessionSnapshot snapshot; // about:blank: no storage, no configuration
        snapshot.cookies = Json::parse(dq("[{'name':'a','value':'b'}]"));
        write_session(snapshot);

        QCOMPARE(read_all(vorn::paths::SESSION_STATE_FILE()), EXPECTED_BLANK_PAGE_SESSION_FILE);
        QCOMPARE(read_all(TOKEN_FILE()), QByteArray("Bearer old"));
        QCOMPARE(read_all(vorn::paths::USER_AGENT_FILE()), QByteArray("old agent"));
        QCOMPARE(read_all(vorn::paths::WEB_CONFIG_FILE()), QByteArray("{}"));
        QVERIFY(is_owner_only(vorn::paths::SESSION_STATE_FILE()));
    }

    void a_session_file_that_cannot_be_written_is_an_error()
    {
        vorn::paths::ensure_directories();
        // A folder where the file should be: nothing can replace it.
        QVERIFY(QDir().mkpath(vorn::paths::SESSION_STATE_FILE()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_session(SessionSnapshot{}));
    }

    // The rows settle a ranking: a token whose payload says "access" comes first, then one stored
    // under a favoured key, then the first one found.
    void token_choice_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("expected");

        const QString access = jwt(dq("{'type':'access'}"));
        const QString refresh = jwt(dq("{'type':'refresh'}"));
        // These two payloads carry no type, so just the key and the position can decide between
        // them; the differing "sub" keeps the tokens apart.
        const QString plain_a = jwt(dq("{'sub':'a'}"));
        const QString plain_b = jwt(dq("{'sub':'b'}"));

        QTest::newRow("nothing") << QStringList{} << QString();
        // An empty value is no candidate even under the key "token", and "dark" does not look like
        // one.
        QTest::newRow("empty values and no token")
            << QStringList{u"token"_s, u""_s, u"theme"_s, u"dark"_s} << QString();
        // The value fits both as bearer text and as a bare token, yet the prefix must appear once
        // in the answer.
        QTest::newRow("bearer value is one candidate")
            << QStringList{u"auth"_s, u"Bearer "_s + plain_a} << QString(u"Bearer "_s + plain_a);
        QTest::newRow("bare token gets the prefix") << QStringList{u"x"_s, plain_a} << QString(u"Bearer "_s + plain_a);
        // A prefix that is already there is recognised in either case and keeps its spelling.
        QTest::newRow("lower-case prefix kept")
            << QStringList{u"x"_s, u"bearer "_s + plain_a} << QString(u"bearer "_s + plain_a);
        QTest::newRow("access type beats the refresh stored first")
            << QStringList{u"refresh_token"_s, refresh, u"access_token"_s, access} << QString(u"Bearer "_s + access);
        // "refreshToken" is stored first and also contains "token", but it does not win over
        // "accessToken".
        QTest::newRow("without types the token key wins")
            << QStringList{u"refreshToken"_s, plain_a, u"accessToken"_s, plain_b} << QString(u"Bearer "_s + plain_b);
        QTest::newRow("without token keys the first wins")
            << QStringList{u"r"_s, plain_a, u"a"_s, plain_b} << QString(u"Bearer "_s + plain_a);
        QTest::newRow("access type beats a token key")
            << QStringList{u"token"_s, plain_a, u"other"_s, access} << QString(u"Bearer "_s + access);
        QTest::newRow("key compared in lower case")
            << QStringList{u"x"_s, plain_a, u"ID_TOKEN"_s, plain_b} << QString(u"Bearer "_s + plain_b);
        QTest::newRow("type compared in lower case")
            << QStringList{u"x"_s, plain_a, u"y"_s, jwt(dq("{'type':'ACCESS'}"))}
            << QString(u"Bearer "_s + jwt(dq("{'type':'ACCESS'}")));
        // plain_a is first seen under "a", and finding it again under "token" does not raise its
        // rank. plain_b under "b_token" is then the one with a token key.
        QTest::newRow("a token seen before keeps its first key")
            << QStringList{u"a"_s, plain_a, u"token"_s, plain_a, u"b_token"_s, plain_b}
            << QString(u"Bearer "_s + plain_b);
        // The value contains "Bearer" without starting with it, so the whole JSON text becomes the
        // first candidate and gets a prefix of its own. With no type or token key to rank the
        // inner token higher, that first candidate wins.
        QTest::newRow("json text with a bearer is taken whole first")
            << QStringList{u"state"_s,
                           QString::fromUtf8(dq("{'auth':'Bearer ")) + plain_a + QString::fromUtf8(dq("'}"))}
            << QString(QString::fromUtf8(dq("Bearer {'auth':'Bearer ")) + plain_a + QString::fromUtf8(dq("'}")));
        // Both tokens come from one value and share its key, so the access type picks the second.
        QTest::newRow("tokens inside text")
            << QStringList{u"blob"_s, u"x="_s + plain_a + u";y="_s + access} << QString(u"Bearer "_s + access);
    }

    void token_choice()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        const std::optional<QString> token = find_token(entries_from(entries));
        QCOMPARE(token.value_or(QString()), expected);
    }

    void token_type_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected"); // u"-"_s for no type

        QTest::newRow("access") << jwt(dq("{'type':'access'}")) << u"access"_s;
        // The prefix is matched in either case with extra blanks around it, and the type is
        // returned in lower case.
        QTest::newRow("prefix and blanks") << u"  BEARER   "_s + jwt(dq("{'type':'Refresh'}")) + u" "_s << u"refresh"_s;
        // The 23 payload bytes encode to 31 characters once the "=" is dropped, so the decoder has
        // to manage without padding.
        QTest::newRow("payload needing padding") << jwt(dq("{'type':'access','n':1}")) << u"access"_s;
        // The type is read from the second part; the first is not decoded, as "x" would not pass.
        QTest::newRow("two parts are enough")
            << u"x."_s + QString::fromLatin1(base64url(dq("{'type':'id'}"))) << u"id"_s;
        QTest::newRow("no dot") << u"eyJhbGciOiJIUzI1NiJ9"_s << u"-"_s;
        QTest::newRow("bad base64") << u"eyJ.%%%%.x"_s << u"-"_s;
        // Five characters are one group of four and one left over, which carries six bits and
        // cannot make a byte.
        QTest::newRow("length leaving one char") << u"eyJ.abcde.x"_s << u"-"_s;
        QTest::newRow("not json") << u"eyJ."_s + QString::fromLatin1(base64url("hello")) + u".x"_s << u"-"_s;
        QTest::newRow("not an object") << jwt(dq("['type','access']")) << u"-"_s;
        QTest::newRow("type not text") << jwt(dq("{'type':1}")) << u"-"_s;
        QTest::newRow("no type") << jwt(dq("{'sub':'1'}")) << u"-"_s;
        // The byte FF cannot occur in UTF-8, so the payload is refused as a whole and not read
        // with a replacement character.
        QTest::newRow("not utf-8") << jwt("{\"type\":\"\xff\"}") << u"-"_s;
        QTest::newRow("non-latin payload") << u"eyJ.한국어.x"_s << u"-"_s;
    }

    void token_type()
    {
        QFETCH(QString, token);
        QFETCH(QString, expected);
        QCOMPARE(vorn::session_storage::token_type(token).value_or(QStringLiteral("-")), expected);
    }

    void pattern_matches_as_the_regular_expression_data()
    {
        QTest::addColumn<QString>("text");
        // The text doubles as the row name. The cases cover empty parts, a fourth part, neighbours
        // and a start inside a word: "eyA.eyB.C.eyD.E.F" gives "eyA.eyB.C" and "eyD.E.F", and
        // "abeyXeyY.Z.W" gives "eyXeyY.Z.W".
        for (const char *text :
             {"eyA.B.C", "xxeyA.B.C.D", "eyA..B.C", "ey.A.B", "eyA.eyB.C.eyD.E.F", "a eyJ.x.y b eyK.z-_.w9", "eyeyey",
              "eyA.B.", "eyA.B", ".eyA.B.C.", "ey", "eyA.B.C eyA.B.C", "e y.A.B", "abeyXeyY.Z.W", "eyA.B.C.eyD.E",
              "키eyA.B.C값", "eyA.B.C\xc3\xa9.D", "Bearer eyA.b.c, Bearer eyX.y.z"})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void pattern_matches_as_the_regular_expression()
    {
        QFETCH(QString, text);
        static const QRegularExpression pattern(QStringLiteral("ey[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+"));
        std::vector<QString> expected;
        for (auto it = pattern.globalMatch(text); it.hasNext();)
            expected.push_back(it.next().captured());
        QCOMPARE(token_pattern_matches(text), expected);
    }

    void hostile_storage_values_give_an_answer()
    {
        // Megabytes of almost-tokens: a backtracking search would take hours on the first one.
        const QString almost = QString(QStringLiteral("ey")).repeated(1000000);
        const QString no_second_dot = QStringLiteral("eyA.") + QString(QStringLiteral("ey")).repeated(1000000);
        QString fakes;
        for (int i = 0; i < 20000; ++i)
            fakes += QStringLiteral("Bearer ey%1.x.y ").arg(i);
        const QString access = jwt(dq("{'type':'access'}"));
        const StorageEntries entries = {{QStringLiteral("a"), almost},
                                        {QStringLiteral("b"), no_second_dot},
                                        {QStringLiteral("c"), fakes},
                                        {QStringLiteral("d"), QStringLiteral("Bearer ") + access}};
        QCOMPARE(find_token(entries), std::optional<QString>(QStringLiteral("Bearer ") + access));
        QCOMPARE(find_token({entries[0], entries[1]}), std::nullopt);
        // The whole value first: it contains "bearer" (and already starts with the prefix).
        QCOMPARE(find_token({entries[2]}), std::optional<QString>(fakes.trimmed()));
    }

    void storage_script_results_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("session");

        // The script's answer must be a list of exactly two lists, local storage and then session
        // storage; these rows break that shape and expect both to be empty.
        QTest::newRow("null") << QByteArray("null") << QStringList{} << QStringList{};
        QTest::newRow("text") << QByteArray(dq("'[[],[]]'")) << QStringList{} << QStringList{};
        QTest::newRow("one list") << QByteArray(dq("[[]]")) << QStringList{} << QStringList{};
        QTest::newRow("three lists") << QByteArray(dq("[[],[],[]]")) << QStringList{} << QStringList{};
        QTest::newRow("not lists") << QByteArray(dq("[1,2]")) << QStringList{} << QStringList{};
        // One malformed entry voids the whole answer: the good pair in the second list is dropped
        // as well.
        QTest::newRow("entry not a pair") << QByteArray(dq("[[['k']],[['a','b']]]")) << QStringList{} << QStringList{};
        QTest::newRow("entry not a list") << QByteArray(dq("[['k'],[]]")) << QStringList{} << QStringList{};
        // Null becomes empty text, numbers and booleans their JSON spelling, and an object compact
        // JSON, so stored values are text whatever the script returned.
        QTest::newRow("values made text")
            << QByteArray(dq("[[['k',null],['n',5],['o',{'a':[1]}],['t',true]],[['s','값']]]"))
            << QStringList{u"k"_s, u""_s, u"n"_s, u"5"_s, u"o"_s, QString::fromUtf8(dq("{'a':[1]}")), u"t"_s, u"true"_s}
            << QStringList{u"s"_s, u"값"_s};
    }

    void storage_script_results()
    {
        QFETCH(QByteArray, result);
        QFETCH(QStringList, local);
        QFETCH(QStringList, session);
        const CapturedStorage captured = storage_from_script_result(Json::parse(result.toStdString()));
        QCOMPARE(captured.local, entries_from(local));
        QCOMPARE(captured.session, entries_from(session));
    }

    void clearing_removes_only_the_session_files()
    {
        clear_session_cache(); // nothing there yet: nothing to do, nothing raised

        vorn::paths::ensure_directories();
        const QStringList session_files = {vorn::paths::SESSION_STATE_FILE(), STORAGE_SNAPSHOT_FILE(), TOKEN_FILE(),
                                           vorn::paths::WEB_CONFIG_FILE(), vorn::paths::USER_AGENT_FILE()};
        for (const QString &path : session_files)
            write_all(path, "x");
        // Credentials and the queue live in the same data folder but are not part of a session, so
        // clearing must pass them by.
        write_all(CREDENTIALS_FILE(), "{}");
        write_all(vorn::paths::QUEUE_STATE_FILE(), "[]");

        clear_session_cache();
        for (const QString &path : session_files)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        QVERIFY(QFile::exists(CREDENTIALS_FILE()));
        QVERIFY(QFile::exists(vorn::paths::QUEUE_STATE_FILE()));
    }

    void credentials_come_from_the_store_first()
    {
        InMemoryCredentialStore store;
        // File and store hold different accounts, so the address that comes back tells which
        // source was read.
        write_all(CREDENTIALS_FILE(), credentials_json("file@example.com", "file-password"));
        store.write_entry({QStringLiteral("store@example.com"), QStringLiteral("store-password")});

        const auto credentials = load_credentials(store);
        QVERIFY(credentials);
        QCOMPARE(credentials->email, QStringLiteral("store@example.com"));
        QCOMPARE(credentials->password, QStringLiteral("store-password"));
    }

    void credential_file_serves_when_the_store_has_nothing_data()
    {
        QTest::addColumn<int>("failure"); // -1: the store answers with no entry

        QTest::newRow("no entry") << -1;
        // The error kind travels as an int, a type the table can hold at once; the test turns it
        // back into the enum.
        QTest::newRow("store unreachable") << int(CredentialStoreError::Kind::unavailable);
        QTest::newRow("access denied") << int(CredentialStoreError::Kind::access_denied);
        QTest::newRow("timed out") << int(CredentialStoreError::Kind::timed_out);
    }

    void credential_file_serves_when_the_store_has_nothing()
    {
        QFETCH(int, failure);
        InMemoryCredentialStore store;
        if (failure >= 0)
            store.fail_with(CredentialStoreError::Kind(failure));
        // A password with Korean text and a blank checks that the decoded bytes are read as UTF-8
        // and not trimmed.
        write_all(CREDENTIALS_FILE(), credentials_json("seller@example.com", "비밀 번호"));

        const auto credentials = load_credentials(store);
        QVERIFY(credentials);
        QCOMPARE(credentials->email, QStringLiteral("seller@example.com"));
        QCOMPARE(credentials->password, QStringLiteral("비밀 번호"));
        // A store that denies access or has no entry still counts as available; just the
        // unreachable and the timed-out one do not.
        QCOMPARE(store.is_available(), failure != int(CredentialStoreError::Kind::unavailable) &&
                                           failure != int(CredentialStoreError::Kind::timed_out));
    }

    void bad_credential_files_give_nothing_data()
    {
        QTest::addColumn<QByteArray>("content");

        // Both values are good by themselves, so a row that uses them fails for the one thing it
        // changes.
        const QByteArray email = QByteArray("seller@example.com").toBase64();
        const QByteArray password = QByteArray("pw").toBase64();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("email=x");
        QTest::newRow("array") << QByteArray("[\"" + email + "\",\"" + password + "\"]");
        QTest::newRow("no password") << QByteArray(dq("{'email':'") + email + dq("'}"));
        QTest::newRow("empty password") << QByteArray(dq("{'email':'") + email + dq("','password':''}"));
        QTest::newRow("numbers") << QByteArray(dq("{'email':1,'password':2}"));
        QTest::newRow("bad base64") << QByteArray(dq("{'email':'!!!!','password':'") + password + dq("'}"));
        // "cHc" is "pw" without its "=": the credential file needs full padding, unlike the token
        // payloads above.
        QTest::newRow("missing padding") << QByteArray(dq("{'email':'cHc','password':'") + password + dq("'}"));
        QTest::newRow("base64url alphabet") << QByteArray(dq("{'email':'-_-_','password':'") + password + dq("'}"));
        // The Base64 is valid here, but the bytes FF FE are not UTF-8 text.
        QTest::newRow("not utf-8") << QByteArray(dq("{'email':'") + QByteArray("\xff\xfe").toBase64() +
                                                 dq("','password':'") + password + dq("'}"));
        QTest::newRow("decodes to nothing") << QByteArray(dq("{'email':'====','password':'") + password + dq("'}"));
        // Address and password are both good, so the 100 KiB filler alone makes the file
        // unacceptable.
        QTest::newRow("huge") << QByteArray(dq("{'email':'") + email + dq("','password':'") + password + dq("','x':'") +
                                            QByteArray(100 * 1024, 'a') + dq("'}"));
    }

    void bad_credential_files_give_nothing()
    {
        QFETCH(QByteArray, content);
        InMemoryCredentialStore store;
        write_all(CREDENTIALS_FILE(), content);
        // A bad file counts as no credentials; an exception would escape the slot and fail the
        // row.
        QCOMPARE(load_credentials(store).has_value(), false);
    }

    void no_store_entry_and_no_file_give_nothing()
    {
        InMemoryCredentialStore store;
        QVERIFY(!load_credentials(store));
    }

    void saving_credentials_retires_the_file()
    {
        InMemoryCredentialStore store;
        write_all(CREDENTIALS_FILE(), credentials_json("old@example.com", "old"));

        save_credentials(QStringLiteral("seller@example.com"), QStringLiteral("new password"), store);
        // Once the store holds the entry the file is removed, so the load at the end can be
        // answered by the store alone.
        QVERIFY(!QFile::exists(CREDENTIALS_FILE()));
        QCOMPARE(store.peek()->account, QStringLiteral("seller@example.com"));
        QCOMPARE(store.peek()->secret, QStringLiteral("new password"));
        QCOMPARE(load_credentials(store)->email, QStringLiteral("seller@example.com"));
    }

    void a_failing_store_keeps_the_file_and_raises()
    {
        InMemoryCredentialStore store;
        store.fail_with(CredentialStoreError::Kind::access_denied);
        write_all(CREDENTIALS_FILE(), credentials_json("old@example.com", "old"));

        // The store has to accept the entry before the file is removed. In the other order, a
        // refusal here would lose the old credentials and leave nothing in their place.
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError,
                                 save_credentials(QStringLiteral("a@example.com"), QStringLiteral("b"), store));
        QVERIFY(QFile::exists(CREDENTIALS_FILE()));
        // The store still fails at this point, so the old account can come only from the file that
        // was kept.
        QCOMPARE(load_credentials(store)->email, QStringLiteral("old@example.com"));
    }

    void asynchronous_load_falls_back_to_the_file()
    {
        InMemoryCredentialStore store;
        store.fail_with(CredentialStoreError::Kind::unavailable);
        write_all(CREDENTIALS_FILE(), credentials_json("seller@example.com", "pw"));

        // The outer optional tells whether the callback ran, the inner one whether it brought
        // credentials. One level could not tell "no answer yet" from "nothing found".
        std::optional<std::optional<Credentials>> answer;
        load_credentials_async(
            this, [&](std::optional<Credentials> credentials) { answer = credentials; }, store);
        QVERIFY(!answer); // never from inside the call
        // Runs the event loop until the callback has fired or the wait times out. The callback
        // writes to a local variable, so the slot must not return before it has run.
        QTRY_VERIFY(answer.has_value());
        QVERIFY(*answer);
        QCOMPARE((*answer)->email, QStringLiteral("seller@example.com"));
    }
};

// Creates a QCoreApplication without a GUI; the asynchronous load needs its event loop to deliver
// the answer.
QTEST_GUILESS_MAIN(TestSessionStorage)
#include "test_session_storage.moc"
