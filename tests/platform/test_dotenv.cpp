/*
 * Checks the .env reader at two levels: parse turns raw bytes into entries and is tested through a
 * table of inputs, while load reads a real file and puts its entries into the process environment.
 * The load tests write to a temporary folder and look at the result with qgetenv. Since the
 * environment outlives a single test, cleanup removes the variables used here after each one.
 */
#include "platform/dotenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using vorn::dotenv::Entries;

// Lets the test table store Entries in a column and QFETCH read them back; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Entries)

namespace
{
#if defined(Q_OS_WIN)
// A constant rather than an #if inside the test, so both variants of the expectation are compiled
// on each platform.
constexpr bool IS_WINDOWS = true;
#else
constexpr bool IS_WINDOWS = false;
#endif

// The file is closed when the function returns, so a following load sees all the bytes. A failure
// ends the program through qFatal, because QVERIFY returns without a value and cannot be used in a
// function that returns a path.
QString write_env(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral(".env"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write .env");
    return path;
}
} // namespace

class TestDotenv : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // A variable that a new test loads belongs in this list too. Left behind, it would count
        // as already set, and a later load would keep the old value.
        for (const char *name : {"VORN_DOTENV_NEW", "VORN_DOTENV_SET", "VORN_DOTENV_EMPTY", "VORN_DOTENV_EXPORTED"})
            qunsetenv(name);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Entries>("entries");

        QTest::newRow("plain") << QByteArray("A=1\nB=two") << Entries{{"A", "1"}, {"B", "two"}};
        QTest::newRow("blank lines and comments")
            << QByteArray("\n# comment\n\nA=1\n   # indented comment\n\n") << Entries{{"A", "1"}};
        QTest::newRow("blanks around key and value") << QByteArray("  A  =  1  \n") << Entries{{"A", "1"}};
        QTest::newRow("double quotes") << QByteArray("A=\"hello world\"\n") << Entries{{"A", "hello world"}};
        // The file holds a backslash followed by n, and double quotes turn that into a line break.
        // In the single-quoted row below, the same two characters stay as they are.
        QTest::newRow("double quotes with escapes")
            << QByteArray("A=\"a\\nb \\\"c\\\"\"") << Entries{{"A", "a\nb \"c\""}};
        QTest::newRow("single quotes keep everything") << QByteArray("A='x # y \\n'") << Entries{{"A", "x # y \\n"}};
        QTest::newRow("comment after quoted value") << QByteArray("A=\"v\" # note\n") << Entries{{"A", "v"}};
        // A hash starts a comment in a plain value when a blank precedes it: "v # note" gives "v",
        // whereas "v#1" in the next row stays whole.
        QTest::newRow("comment after plain value") << QByteArray("A=v # note\n") << Entries{{"A", "v"}};
        QTest::newRow("hash inside plain value") << QByteArray("A=v#1\n") << Entries{{"A", "v#1"}};
        QTest::newRow("export") << QByteArray("export A=1\nexport\tB=2\n") << Entries{{"A", "1"}, {"B", "2"}};
        // The export prefix counts only with a blank or tab after it, so this key must not be cut
        // down to "ed".
        QTest::newRow("key named export...") << QByteArray("exported=1\n") << Entries{{"exported", "1"}};
        QTest::newRow("= inside value") << QByteArray("URL=https://open.kakao.com/o/x?a=b&c=d\n")
                                        << Entries{{"URL", "https://open.kakao.com/o/x?a=b&c=d"}};
        // An empty value is still an entry, unlike the malformed lines below, which yield none.
        QTest::newRow("empty value") << QByteArray("A=\nB=2\n") << Entries{{"A", ""}, {"B", "2"}};
        QTest::newRow("Korean value") << QByteArray("CODE=문의 코드\n") << Entries{{"CODE", "문의 코드"}};
        QTest::newRow("invalid UTF-8 passes byte for byte")
            << QByteArray("A=\xff\xfe\x80\nB=2\n") << Entries{{"A", "\xff\xfe\x80"}, {"B", "2"}};
        // In this row and the next two the bad line is dropped by itself: parsing goes on and A=1
        // is still found.
        QTest::newRow("line without =") << QByteArray("JUSTTEXT\nA=1\n") << Entries{{"A", "1"}};
        QTest::newRow("empty key") << QByteArray("=value\nA=1\n") << Entries{{"A", "1"}};
        QTest::newRow("key with a blank") << QByteArray("MY KEY=1\nA=1\n") << Entries{{"A", "1"}};
        QTest::newRow("CRLF") << QByteArray("A=1\r\nB=\"2\"\r\n\r\n") << Entries{{"A", "1"}, {"B", "2"}};
        // The length is given because the constructor would otherwise stop at the NUL: six bytes
        // for the first line and four for the second make 10. The line with the NUL is dropped,
        // and B survives.
        QTest::newRow("NUL in value") << QByteArray("A=x\0y\nB=2\n", 10) << Entries{{"B", "2"}};
        QTest::newRow("empty file") << QByteArray() << Entries{};
        // The literal is split after the mark because a hex escape takes in every hex digit that
        // follows, and the A of the key would be read as part of \xBF.
        QTest::newRow("byte order mark before the first key") << QByteArray("\xEF\xBB\xBF"
                                                                            "A=1\nB=2\n")
                                                              << Entries{{"A", "1"}, {"B", "2"}};
        QTest::newRow("byte order mark, CRLF and export") << QByteArray("\xEF\xBB\xBF"
                                                                        "export A=1\r\nB=2\r\n")
                                                          << Entries{{"A", "1"}, {"B", "2"}};
        QTest::newRow("byte order mark before a comment") << QByteArray("\xEF\xBB\xBF"
                                                                        "# settings\nA=1\n")
                                                          << Entries{{"A", "1"}};
        QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF") << Entries{};
        // The mark is removed at the very start of the text only; here it follows "A=" and belongs
        // to the value.
        QTest::newRow("byte order mark inside a value stays")
            << QByteArray("A=\xEF\xBB\xBFx\n") << Entries{{"A", "\xEF\xBB\xBFx"}};
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Entries, entries);
        // The whole result is compared, so an entry too many fails just like a missing one. The
        // conversion keeps embedded NULs, as it goes by length.
        QCOMPARE(vorn::dotenv::parse(text.toStdString()), entries);
    }

    // Covers four starting states in one load: a variable not set, one set to text, one set to
    // nothing, and one written with export and quotes.
    void load_never_overrides_a_set_variable()
    {
        QTemporaryDir dir;
        const QString path = write_env(dir, "VORN_DOTENV_NEW=from file\n"
                                            "VORN_DOTENV_SET=from file\n"
                                            "VORN_DOTENV_EMPTY=from file\n"
                                            "export VORN_DOTENV_EXPORTED='quoted'\n");
        // Has to happen before load, which must then leave this value alone.
        qputenv("VORN_DOTENV_SET", "from environment");
        // Windows holds no empty variable: setting one to nothing removes it, and the file's value is
        // then rightly taken.
        const bool empty_is_held = !IS_WINDOWS;
        if (empty_is_held)
            qputenv("VORN_DOTENV_EMPTY", "");

        QVERIFY(vorn::dotenv::load(path));

        QCOMPARE(qgetenv("VORN_DOTENV_NEW"), QByteArray("from file"));
        QCOMPARE(qgetenv("VORN_DOTENV_SET"), QByteArray("from environment"));
        // Set to the empty text still counts as set.
        QCOMPARE(qEnvironmentVariableIsSet("VORN_DOTENV_EMPTY"), true);
        // qgetenv returns an empty array for an unset variable as well, so the check above is the
        // one that tells "empty" from "missing".
        QCOMPARE(qgetenv("VORN_DOTENV_EMPTY"), empty_is_held ? QByteArray() : QByteArray("from file"));
        QCOMPARE(qgetenv("VORN_DOTENV_EXPORTED"), QByteArray("quoted"));
    }

    // Expects false both for a path where nothing exists and for one that exists but is a folder
    // and cannot be read as a file.
    void missing_file_is_reported()
    {
        QTemporaryDir dir;
        QVERIFY(!vorn::dotenv::load(dir.filePath(QStringLiteral(".env"))));
        QVERIFY(!vorn::dotenv::load(dir.path()));
    }
};

// Supplies a main with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDotenv)
#include "test_dotenv.moc"
