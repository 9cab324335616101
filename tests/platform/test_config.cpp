#include "platform/config.h"
#include "platform/logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using vorn::ConfigManager;
using vorn::IniConfig;

namespace
{
// The default user agent is the one Chrome sends on the system the program runs on.
#if defined(Q_OS_WIN)
const QString SYSTEM_USER_AGENT = QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                                 "(KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36");
#elif defined(Q_OS_MACOS)
const QString SYSTEM_USER_AGENT = QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                                 "(KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36");
#else
const QString SYSTEM_USER_AGENT = QStringLiteral(
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36");
#endif

// The lines the session log gained since the reader was made.
class LogReader final
{
public:
    // The present size of the log marks where new lines begin. QFile reports 0 for a file that
    // does not exist yet, so reading then starts at the top.
    LogReader() : m_path(QString::fromStdString(vorn::session_log_path())), m_start(QFile(m_path).size()) {}

    QStringList new_lines() const
    {
        QFile file(m_path);
        // A log that cannot be opened gives an empty list, which a test sees as missing records.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return {};
        // Skipping empty parts drops the piece after the final line break.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The lines of the config logger, without time and source line: "[LEVEL] message".
    QStringList config_records() const
    {
        QStringList records;
        const QString tag = QStringLiteral("[vorn.infrastructure.config:");
        for (const QString &line : new_lines())
        {
            const qsizetype name = line.indexOf(tag);
            // Lines of other loggers and continuation lines such as a traceback carry no tag and
            // are left out.
            if (name < 0)
                continue;
            // The character at name - 2 is the ']' that closes the level, as a blank stands before
            // the tag. Searching back from there finds the level's own '[' and not an earlier
            // bracket.
            const qsizetype level = line.lastIndexOf(QLatin1Char('['), name - 2);
            // The first "] " after the tag closes the source line. For "[INFO]
            // [vorn.infrastructure.config:12] text" the record becomes "[INFO] text".
            const qsizetype message = line.indexOf(QStringLiteral("] "), name) + 2;
            records << line.mid(level, name - level) + line.mid(message);
        }
        return records;
    }

private:
    // Must stay declared before m_start: members are initialized in this order, and the size is
    // read through the path.
    QString m_path;
    qint64 m_start;
};

// Takes raw bytes, so a test can write text that is not valid UTF-8. A failed write ends the
// program, because QVERIFY returns without a value and cannot be used in a function that returns
// the path.
QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file");
    return path;
}
} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A value inherited from the shell would override the headless setting that most tests
        // expect.
        qunsetenv("KREAM_HEADLESS");
        // The defaults test expects a DEBUG record, which a higher level would hide.
        vorn::set_log_level("DEBUG");
    }
    // Runs after a failed test too, where an early return would have skipped cleaning up at the
    // end of its body.
    void cleanup() { qunsetenv("KREAM_HEADLESS"); }

    void defaults_without_a_file()
    {
        const LogReader log;
        const ConfigManager config;

        QVERIFY(!config.path.has_value());
        const IniConfig &cfg = *config.cfg;
        QCOMPARE(cfg.get("Browser", "user_agent"), SYSTEM_USER_AGENT);
        QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("yes"));
        QCOMPARE(cfg.get_boolean("Browser", "headless", false), true);
        QCOMPARE(cfg.get_int("Search", "limit", 100), 50);
        QCOMPARE(cfg.get("Unattended", "keep_awake"), QStringLiteral("yes"));
        QCOMPARE(cfg.get("Unattended", "notifications"), QStringLiteral("yes"));
        QCOMPARE(log.config_records(), QStringList({QStringLiteral("[INFO] 기본 설정 채우기 (in-memory)."),
                                                    QStringLiteral("[DEBUG] User-agent 설정: ") + SYSTEM_USER_AGENT}));
    }

    void search_limit_falls_back_when_the_key_is_absent()
    {
        const ConfigManager config;
        // Replaces the default section with an empty one, so the section exists but the key does
        // not. The reader then gives the caller's 100, not the built-in 50.
        config.cfg->assign_section("Search", {});
        QCOMPARE(config.cfg->get_int("Search", "limit", 100), 100);
    }

    void headless_from_environment_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("headless");

        QTest::newRow("unset") << false << QByteArray() << QStringLiteral("yes");
        QTest::newRow("0") << true << QByteArray("0") << QStringLiteral("no");
        QTest::newRow("FALSE") << true << QByteArray("FALSE") << QStringLiteral("no");
        QTest::newRow("No") << true << QByteArray("No") << QStringLiteral("no");
        // Only 0, false and no, in any case, turn headless off. Other values, even "off" or a
        // padded " no", mean yes, unlike get_boolean, which reads "off" as false and rejects
        // padding.
        QTest::newRow("off") << true << QByteArray("off") << QStringLiteral("yes");
        QTest::newRow("2") << true << QByteArray("2") << QStringLiteral("yes");
        QTest::newRow("empty") << true << QByteArray("") << QStringLiteral("yes");
        QTest::newRow("padded no") << true << QByteArray(" no") << QStringLiteral("yes");
    }

    void headless_from_environment()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(QString, headless);
        if (set)
            qputenv("KREAM_HEADLESS", value);
#if defined(Q_OS_WIN)
        if (set && value.isEmpty())
            QSKIP("Windows holds no empty variable: setting one to nothing removes it");
#endif

        const LogReader log;
        const ConfigManager config;

        QCOMPARE(config.cfg->get("Browser", "headless"), headless);
        const QString applied = QStringLiteral("[INFO] 환경변수 KREAM_HEADLESS 적용: ") + headless;
        QCOMPARE(log.config_records().contains(applied), set);
        // The override changes one key; the rest of the defaults stay.
        QCOMPARE(config.cfg->get("Browser", "user_agent"), SYSTEM_USER_AGENT);
    }

    void a_file_that_parses_is_used_alone()
    {
        QTemporaryDir dir;
        // Covers both comment signs, both delimiters, mixed key case and text outside ASCII. The
        // proxy line splits at its first ':', so the value keeps its later ':' and '='.
        const QString path = write_file(dir, QStringLiteral("vorn.ini"),
                                        "; settings of this machine\n"
                                        "[Browser]\n"
                                        "HeadLess = no\n"
                                        "# the address keeps its own ':' and '='\n"
                                        "proxy: http://127.0.0.1:8080/?a=b\n"
                                        "\n"
                                        "[Extra]\n"
                                        "name = 한글 값\n");
        const LogReader log;
        const ConfigManager config(path);

        QCOMPARE(config.path, std::optional<QString>(path));
        const IniConfig &cfg = *config.cfg;
        QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("no"));
        QCOMPARE(cfg.get("Browser", "proxy"), QStringLiteral("http://127.0.0.1:8080/?a=b"));
        QCOMPARE(cfg.get("Extra", "name"), QStringLiteral("한글 값"));
        // A file that parses replaces the defaults instead of being laid over them: the agent is
        // absent and the Search section does not exist, so both reads give the fallback.
        QCOMPARE(cfg.get("Browser", "user_agent", QStringLiteral("none")), QStringLiteral("none"));
        QVERIFY(!cfg.has_section("Search"));
        QCOMPARE(cfg.get_int("Search", "limit", 100), 100);
        QCOMPARE(log.config_records(),
                 QStringList({QStringLiteral("[INFO] 설정 파일 로드: ") + QDir::toNativeSeparators(path)}));
    }

    void environment_overrides_a_file_without_browser_section()
    {
        QTemporaryDir dir;
        const QString path = write_file(dir, QStringLiteral("vorn.ini"), "[Search]\nlimit = 10\n");
        qputenv("KREAM_HEADLESS", "false");

        const ConfigManager config(path);

        // The override creates the Browser section that the file lacks, where a plain set() would
        // throw. It brings in the one key only, so user_agent below stays empty.
        QCOMPARE(config.cfg->get("Browser", "headless"), QStringLiteral("no"));
        QCOMPARE(config.cfg->get_int("Search", "limit", 100), 10);
        QCOMPARE(config.cfg->get("Browser", "user_agent"), QString());
    }

    void a_file_that_fails_to_read_gives_the_defaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("as_folder");

        // Each row breaks one rule of the format. Several place a good [Extra] entry beside the
        // broken line, to show that the whole file is rejected and not just that line.
        QTest::newRow("not UTF-8") << QByteArray("[Browser]\nheadless = n\xff\xfe\n") << false;
        QTest::newRow("line without delimiter") << QByteArray("[Extra]\nname = 1\njust words\n") << false;
        QTest::newRow("key before any section") << QByteArray("headless = no\n[Extra]\nname = 1\n") << false;
        QTest::newRow("empty key") << QByteArray("[Extra]\n= 1\n") << false;
        QTest::newRow("duplicate section") << QByteArray("[Extra]\na = 1\n[Extra]\nb = 2\n") << false;
        // A duplicate because keys ignore case: both become "name".
        QTest::newRow("duplicate key") << QByteArray("[Extra]\nName = 1\nname = 2\n") << false;
        QTest::newRow("unclosed section header") << QByteArray("[Extra\nname = 1\n") << false;
        QTest::newRow("a folder, not a file") << QByteArray() << true;
    }

    void a_file_that_fails_to_read_gives_the_defaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, as_folder);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("vorn.ini"));
        if (as_folder)
            QVERIFY(QDir().mkpath(path));
        else
            path = write_file(dir, QStringLiteral("vorn.ini"), content);

        const LogReader log;
        const ConfigManager config(path);

        const IniConfig &cfg = *config.cfg;
        QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("yes"));
        QCOMPARE(cfg.get("Browser", "user_agent"), SYSTEM_USER_AGENT);
        QCOMPARE(cfg.get_int("Search", "limit", 100), 50);
        // Nothing of a half-read file is kept.
        QVERIFY(!cfg.has_section("Extra"));

        const QStringList lines = log.new_lines();
        const auto error = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.contains(QStringLiteral("[ERROR] [vorn.infrastructure.config:"));
        });
        QVERIFY(error != lines.end());
        QVERIFY2(error->contains(QStringLiteral("설정 파일 로드 실패, 기본값 대체: ")), qPrintable(*error));
        // The error's trace follows on the next line.
        QVERIFY(error + 1 != lines.end());
        QVERIFY2((error + 1)->startsWith(QStringLiteral("Traceback: ")), qPrintable(*(error + 1)));
        QVERIFY(
            !log.config_records().contains(QStringLiteral("[INFO] 설정 파일 로드: ") + QDir::toNativeSeparators(path)));
    }

    void a_missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("absent.ini"));

        const LogReader log;
        const ConfigManager config(path);

        QCOMPARE(config.cfg->get_int("Search", "limit", 100), 50);
        // value(0) gives an empty string when there are no records, so the comparison fails
        // cleanly instead of reading out of range. A missing file is logged as INFO, not as an
        // error.
        QCOMPARE(log.config_records().value(0),
                 QStringLiteral("[INFO] 설정 파일 없음(or 미사용). 인메모리 기본값 사용: ") +
                     QDir::toNativeSeparators(path));
    }

    // The seller's choices: read over the defaults, written alone, an unreadable file set aside.
    void the_sellers_choices_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("auto_login");
        QTest::addColumn<bool>("set_aside");
        QTest::newRow("no file") << QByteArray() << QStringLiteral("no") << false;
        QTest::newRow("turned on") << QByteArray("[Startup]\nauto_login = yes\n") << QStringLiteral("yes") << false;
        // The key has no delimiter, so the file does not parse: the choice falls back to "no" and
        // the file is moved away.
        QTest::newRow("unreadable") << QByteArray("[Startup]\nauto_login\n") << QStringLiteral("no") << true;
    }

    void the_sellers_choices()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, auto_login);
        QFETCH(bool, set_aside);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (!content.isEmpty())
            write_file(dir, QStringLiteral("settings.ini"), content);

        const ConfigManager config(std::nullopt, path);
        QCOMPARE(config.cfg->get(vorn::STARTUP_SECTION, vorn::AUTO_LOGIN_KEY), auto_login);
        QCOMPARE(config.cfg->get("Browser", "user_agent"), SYSTEM_USER_AGENT);
        QCOMPARE(config.cfg->get_int("Search", "limit", 100), 50);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.ini.corrupt-*")});
        QCOMPARE(aside.size(), set_aside ? 1 : 0);
        if (set_aside)
            QVERIFY(!QFile::exists(path));

        // Nothing is written until a choice changes; then the file holds the choices alone.
        QVERIFY(!config.cfg->save_choice("Startup", "Auto_Login", QStringLiteral("yes")));
        QCOMPARE(config.cfg->get_boolean(vorn::STARTUP_SECTION, vorn::AUTO_LOGIN_KEY, false), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Startup]\nauto_login = yes\n\n"));
        const ConfigManager next(std::nullopt, path);
        QCOMPARE(next.cfg->get(vorn::STARTUP_SECTION, vorn::AUTO_LOGIN_KEY), QStringLiteral("yes"));
        QCOMPARE(next.cfg->get("Browser", "headless"), QStringLiteral("yes"));
    }

    void a_choice_that_cannot_be_written_still_holds_for_the_run()
    {
        QTemporaryDir dir;
        // Its folder cannot be made: a file stands in the way.
        const QString path = write_file(dir, QStringLiteral("data"), "x") + QStringLiteral("/settings.ini");
        IniConfig cfg;
        // Comes first because save_choice is given no path of its own.
        cfg.load_choices(path);
        // The failed write comes back as a value, not an exception, and the new setting is kept in
        // memory regardless.
        QVERIFY(cfg.save_choice("Startup", "auto_login", QStringLiteral("yes")).has_value());
        QCOMPARE(cfg.get_boolean("Startup", "auto_login", false), true);
    }

    void boolean_reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("expected");

        for (const char *word : {"1", "yes", "true", "on", "YES", "True", "oN"})
            QTest::newRow(word) << QString::fromLatin1(word) << true << true;
        for (const char *word : {"0", "no", "false", "off", "NO", "False", "Off"})
            QTest::newRow(word) << QString::fromLatin1(word) << true << false;
        // Padding is not trimmed for booleans, so " yes" is invalid, while the integer reader
        // accepts " 42 ".
        for (const char *word : {"", "2", "y", "enabled", " yes", "yes please"})
            QTest::newRow(qPrintable(QStringLiteral("invalid '%1'").arg(QLatin1String(word))))
                << QString::fromLatin1(word) << false << false;
    }

    void boolean_reading()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, expected);
        IniConfig cfg;
        cfg.assign_section("Browser", {{QStringLiteral("headless"), text}});

        // The fallback is the opposite of the expected value, so returning it by mistake would
        // fail.
        if (valid)
            QCOMPARE(cfg.get_boolean("Browser", "headless", !expected), expected);
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cfg.get_boolean("Browser", "headless", true));
        QCOMPARE(cfg.get_boolean("Browser", "missing", true), true);
        QCOMPARE(cfg.get_boolean("Nowhere", "headless", false), false);
    }

    void integer_reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("expected");

        QTest::newRow("50") << QStringLiteral("50") << true << 50;
        QTest::newRow("negative") << QStringLiteral("-3") << true << -3;
        QTest::newRow("plus sign") << QStringLiteral("+7") << true << 7;
        QTest::newRow("surrounding blanks") << QStringLiteral(" 42 ") << true << 42;
        QTest::newRow("empty") << QString() << false << 0;
        QTest::newRow("fraction") << QStringLiteral("5.0") << false << 0;
        QTest::newRow("hex") << QStringLiteral("0x10") << false << 0;
        QTest::newRow("word") << QStringLiteral("fifty") << false << 0;
        QTest::newRow("sign alone") << QStringLiteral("-") << false << 0;
        // Above 2147483647, the largest 32-bit int, so it must throw rather than be cut to fit.
        QTest::newRow("too large") << QStringLiteral("99999999999") << false << 0;
    }

    void integer_reading()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, expected);
        IniConfig cfg;
        cfg.assign_section("Search", {{QStringLiteral("limit"), text}});

        if (valid)
            QCOMPARE(cfg.get_int("Search", "limit", 100), expected);
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cfg.get_int("Search", "limit", 100));
        QCOMPARE(cfg.get_int("Search", "missing", 100), 100);
        QCOMPARE(cfg.get_int("Nowhere", "limit", 100), 100);
    }

    void keys_ignore_case_and_sections_do_not()
    {
        IniConfig cfg;
        cfg.assign_section("Browser", {{QStringLiteral("User_Agent"), QStringLiteral("agent")}});
        cfg.set("Browser", "HEADLESS", QStringLiteral("no"));

        QCOMPARE(cfg.get("Browser", "user_agent"), QStringLiteral("agent"));
        QCOMPARE(cfg.get("Browser", "USER_AGENT"), QStringLiteral("agent"));
        QCOMPARE(cfg.get("Browser", "Headless"), QStringLiteral("no"));
        // items() shows that both assign_section and set store keys in lowercase. The outer
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(cfg.items("Browser"), (IniConfig::Section{{QStringLiteral("headless"), QStringLiteral("no")},
                                                           {QStringLiteral("user_agent"), QStringLiteral("agent")}}));
        // Section names are matched exactly, so "browser" is a different section, and reading from
        // it gives the fallback.
        QVERIFY(!cfg.has_section("browser"));
        QCOMPARE(cfg.get("browser", "headless", QStringLiteral("fallback")), QStringLiteral("fallback"));
    }

    void set_needs_an_existing_section_and_assign_replaces_it()
    {
        IniConfig cfg;
        // A failed set must also leave no trace: the section still does not exist afterwards.
        QVERIFY_THROWS_EXCEPTION(vorn::IniError, cfg.set("Browser", "headless", QStringLiteral("no")));
        QVERIFY(!cfg.has_section("Browser"));

        cfg.assign_section("Search", {{QStringLiteral("limit"), QStringLiteral("50")},
                                      {QStringLiteral("sort"), QStringLiteral("new")}});
        // Assigning replaces the section as a whole and does not merge, so "sort" disappears
        // although the new content does not mention it.
        cfg.assign_section("Search", {{QStringLiteral("limit"), QStringLiteral("20")}});
        QCOMPARE(cfg.get_int("Search", "limit", 100), 20);
        QCOMPARE(cfg.get("Search", "sort", QStringLiteral("none")), QStringLiteral("none"));
    }

    void readers_and_a_writer_share_the_object()
    {
        const ConfigManager config;
        IniConfig &cfg = *config.cfg;
        std::atomic<bool> done = false;
        std::atomic<int> bad_reads = 0;

        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
        {
            readers.emplace_back([&] {
                while (!done.load())
                {
                    const QString headless = cfg.get("Browser", "headless");
                    if (headless != QLatin1String("yes") && headless != QLatin1String("no"))
                        ++bad_reads;
                    (void)cfg.get_boolean("Browser", "headless", true);
                    const int limit = cfg.get_int("Search", "limit", 100);
                    if (limit != 50 && limit != 20)
                        ++bad_reads;
                    if (cfg.get("Browser", "user_agent") != SYSTEM_USER_AGENT)
                        ++bad_reads;
                }
            });
        }
        for (int i = 0; i < 20000; ++i)
        {
            cfg.set("Browser", "headless", i % 2 == 0 ? QStringLiteral("no") : QStringLiteral("yes"));
            cfg.assign_section("Search",
                               {{QStringLiteral("limit"), i % 2 == 0 ? QStringLiteral("20") : QStringLiteral("50")}});
        }
        done = true;
        for (std::thread &reader : readers)
            reader.join();

        QCOMPARE(bad_reads.load(), 0);
        QCOMPARE(cfg.get("Browser", "headless"), QStringLiteral("yes"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
