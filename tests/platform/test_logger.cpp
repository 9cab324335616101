/*
 * Checks the session log by writing records through the logging macros and reading the file back
 * from disk. The tests in this process share one log file, so they tag their records with a unique
 * marker and create a LogReader before writing, which skips everything older. What is decided once
 * per process, such as console output or the home folder, is tested by starting this same program
 * again through run_child. The variable VORN_LOGGER_CHILD then makes main run child_main instead
 * of the tests, and the parent judges the exit code, the two output streams and, in one case, the
 * log file left behind.
 */
#include "platform/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <thread>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/resource.h>
#endif

namespace
{
// date time,millis [LEVEL] [logger.name:line] message
const QRegularExpression LINE_FORMAT(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) )"
                                                    R"(\[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] )"
                                                    R"(\[([^\[\]:]+):(\d+)\] (.*)$)"));

// A random UUID without braces, so a search for it finds no record of another test or an earlier
// run.
QString unique_marker() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Starts at a byte offset, not at a line number. A file that cannot be opened or positioned gives
// an empty list, which the callers notice as a wrong number of lines.
QStringList read_lines(const QString &path, qint64 from = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The lines the session log gained since the reader was made.
class LogReader final
{
public:
    // Notes the size of the file as it is now, so the reader has to be made before the records it
    // should find. A file that does not exist yet counts as size 0.
    LogReader() : m_path(QString::fromStdString(vorn::session_log_path())), m_start(QFile(m_path).size()) {}

    // Reads the file afresh on each call and does not wait, so the tests rely on a record being in
    // the file once the logging call has returned.
    QStringList new_lines() const { return read_lines(m_path, m_start); }

    QStringList lines_with(const QString &text) const { return new_lines().filter(text); }

private:
    // Has to stay declared before m_start: members are initialised in this order, and the start
    // offset is taken from the file that m_path names.
    QString m_path;
    qint64 m_start;
};

struct ChildResult
{
    // The starting values describe a failure, so a child that never started or had to be killed
    // fails the caller's checks without a flag of its own.
    int exit_code = -1;
    QProcess::ExitStatus exit_status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Runs this test program again in one of the child modes below.
ChildResult run_child(const QString &mode, const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment())
{
    QProcessEnvironment env = base;
    // Added to a copy of the environment, so the variable reaches only the child and this process
    // goes on running tests.
    env.insert(QStringLiteral("VORN_LOGGER_CHILD"), mode);
    QProcess process;
    process.setProcessEnvironment(env);
    // applicationFilePath() needs the QCoreApplication that main has created by now.
    process.start(QCoreApplication::applicationFilePath(), {});
    ChildResult result;
    if (!process.waitForFinished(60000))
    {
        // Waiting again after the kill lets the process end before the QProcess is destroyed. The
        // result returned here still holds its failure values.
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exit_code = process.exitCode();
    result.exit_status = process.exitStatus();
    // A Windows program's console lines end in \r\n.
    result.out =
        QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.err =
        QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// Runs one mode and returns the exit code: 0 when the mode ran to its end, 2 for an unknown one.
// No QCoreApplication exists here, so logging has to work without it.
int child_main(const QByteArray &mode)
{
    // The first set-up of a logger in this process, made before the mode is looked at, so it sees
    // the environment exactly as the parent prepared it.
    const vorn::Logger log = vorn::setup_logger("vorn.test.child");
    const std::string marker = qgetenv("VORN_MARKER").toStdString();
    if (mode == "console")
    {
        VLOG_INFO(log, "console {}", marker);
        // What reading .env may do after the first set-up: the variable appears, or takes another value.
        if (qgetenv("KREAM_CONSOLE_LOG") == "1")
            qputenv("KREAM_CONSOLE_LOG", "0");
        else
            qputenv("KREAM_CONSOLE_LOG", "1");
        // Set up after the variable was flipped. Both records must still go the same way: both to
        // stderr if the child started with 1, neither otherwise.
        const vorn::Logger later = vorn::setup_logger("vorn.test.later");
        VLOG_INFO(later, "later {}", marker);
        return 0;
    }
    if (mode == "no_data_folder")
    {
        VLOG_INFO(log, "nowhere to go {}", marker);
        // Hands the path to the parent through stdout; with no usable data folder it prints just
        // path= and a line end.
        std::printf("path=%s\n", vorn::session_log_path().c_str());
        return 0;
    }
#if defined(Q_OS_UNIX)
    if (mode == "unwritable")
    {
        // Written while the file can still grow, so the parent can tell a log that stopped from
        // one that never worked.
        VLOG_INFO(log, "before {}", marker);
        // The file may not grow any more: every further write fails with EFBIG, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Fetches the current limits first, because setrlimit sets the soft and the hard one
        // together and only the soft one is to change.
        getrlimit(RLIMIT_FSIZE, &limit);
        // The present size, with the record above included, becomes the largest the file may have,
        // so not one more byte fits.
        limit.rlim_cur = static_cast<rlim_t>(QFile(QString::fromStdString(vorn::session_log_path())).size());
        setrlimit(RLIMIT_FSIZE, &limit);
        VLOG_ERROR(log, "dropped {}", marker);
        VLOG_INFO(log, "dropped again {}", marker);
        // Reached only if neither logging call threw or ended the process. The limit concerns
        // files, so this text still gets through the pipe to the parent.
        std::printf("survived\n");
        return 0;
    }
#endif
    // An unknown mode must not pass for success; the parent compares the exit code with 0.
    return 2;
}
} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row. The level holds for the whole
    // process, so a test that raised it would otherwise hide the debug records of later ones.
    void cleanup() { vorn::set_log_level("DEBUG"); }

    void line_format_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");

        QTest::newRow("debug") << 0 << QStringLiteral("DEBUG");
        QTest::newRow("info") << 1 << QStringLiteral("INFO");
        QTest::newRow("warning") << 2 << QStringLiteral("WARNING");
        QTest::newRow("error") << 3 << QStringLiteral("ERROR");
        QTest::newRow("critical") << 4 << QStringLiteral("CRITICAL");
    }

    void line_format()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        // Static, so the rows share one logger that is set up on the first of them.
        static const vorn::Logger log = vorn::setup_logger("vorn.test.format");
        const QString marker = unique_marker();
        const std::string text = marker.toStdString();
        const LogReader reader;

        // Each case stores __LINE__ + 1 directly above its macro, because the log must name the
        // line of the call. Nothing may come between the two, not even a comment or a blank line,
        // or the comparison below fails.
        int line = 0;
        switch (level)
        {
        case 0:
            line = __LINE__ + 1;
            VLOG_DEBUG(log, "값 {} 끝", text);
            break;
        case 1:
            line = __LINE__ + 1;
            VLOG_INFO(log, "값 {} 끝", text);
            break;
        case 2:
            line = __LINE__ + 1;
            VLOG_WARNING(log, "값 {} 끝", text);
            break;
        case 3:
            line = __LINE__ + 1;
            VLOG_ERROR(log, "값 {} 끝", text);
            break;
        default:
            line = __LINE__ + 1;
            VLOG_CRITICAL(log, "값 {} 끝", text);
            break;
        }

        const QStringList lines = reader.lines_with(marker);
        QCOMPARE(lines.size(), 1);
        // The groups are, in order: time, level, logger name, line number and message.
        const QRegularExpressionMatch match = LINE_FORMAT.match(lines.first());
        QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
        // The pattern only asks for digits and would accept a month 13; parsing the text proves
        // that it is a real date and time.
        const QDateTime time = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        QVERIFY(time.isValid());
        QCOMPARE(match.captured(2), name);
        QCOMPARE(match.captured(3), QStringLiteral("vorn.test.format"));
        QCOMPARE(match.captured(4).toInt(), line);
        // The Korean words around the marker show that the text passes through the file as UTF-8
        // unharmed.
        QCOMPARE(match.captured(5), QStringLiteral("값 %1 끝").arg(marker));
    }

    void lines_of_two_threads_never_mix()
    {
        static const vorn::Logger log = vorn::setup_logger("vorn.test.threads");
        const QString marker = unique_marker();
        // Long records give two writers more chance to cut into each other, and the fixed length
        // lets the pattern below notice a missing piece.
        const std::string padding(300, 'x');
        constexpr int per_thread = 2000;
        const LogReader reader;

        // Captures the locals by reference, which holds because both threads are joined before the
        // function goes on to read the file.
        auto write = [&](const char *who) {
            for (int i = 0; i < per_thread; ++i)
                VLOG_INFO(log, "{} {} #{} {}", marker.toStdString(), who, i, padding);
        };
        std::thread first(write, "first");
        std::thread second(write, "second");
        first.join();
        second.join();

        const QStringList lines = reader.lines_with(marker);
        // Exactly 4000 lines: a lost record gives fewer.
        QCOMPARE(lines.size(), 2 * per_thread);
        // The number expected next from each thread, first at index 0 and second at index 1.
        int next[2] = {0, 0};
        // Anchored at both ends and with exactly 300 padding characters, so a record that was cut
        // or has part of another inside it does not match.
        const QRegularExpression message(
            QStringLiteral("^%1 (first|second) #(\\d+) x{300}$").arg(QRegularExpression::escape(marker)));
        for (const QString &line : lines)
        {
            const QRegularExpressionMatch format = LINE_FORMAT.match(line);
            QVERIFY2(format.hasMatch(), qPrintable(line));
            const QRegularExpressionMatch parts = message.match(format.captured(5));
            QVERIFY2(parts.hasMatch(), qPrintable(line));
            // Each thread's records arrive whole and in the order it wrote them.
            int &expected = next[parts.captured(1) == QLatin1String("first") ? 0 : 1];
            // Records of the two threads may alternate in any way, but each thread's own numbers
            // must run 0, 1, 2 without a gap or a repeat.
            QCOMPARE(parts.captured(2).toInt(), expected);
            ++expected;
        }
    }

    // Names are taken in any mix of upper and lower case and reported in capitals. An unknown name
    // or an empty one gives INFO; it neither throws nor keeps the level set before.
    void level_names_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("current");

        QTest::newRow("debug") << QStringLiteral("debug") << QStringLiteral("DEBUG");
        QTest::newRow("verbose") << QStringLiteral("verbose") << QStringLiteral("INFO");
        QTest::newRow("Warning") << QStringLiteral("Warning") << QStringLiteral("WARNING");
        QTest::newRow("ERROR") << QStringLiteral("ERROR") << QStringLiteral("ERROR");
        QTest::newRow("critical") << QStringLiteral("critical") << QStringLiteral("CRITICAL");
        QTest::newRow("empty") << QString() << QStringLiteral("INFO");
    }

    void level_names()
    {
        QFETCH(QString, given);
        QFETCH(QString, current);
        vorn::set_log_level(given.toStdString());
        QCOMPARE(QString::fromStdString(vorn::get_log_level()), current);
    }

    void level_applies_to_existing_and_later_loggers()
    {
        // Made before the level changes, while the other logger is made after it, so the test
        // covers both orders.
        const vorn::Logger existing = vorn::setup_logger("vorn.test.level_existing");
        const QString marker = unique_marker();
        const std::string text = marker.toStdString();
        const LogReader reader;

        vorn::set_log_level("INFO");
        const vorn::Logger later = vorn::setup_logger("vorn.test.level_later");
        VLOG_DEBUG(existing, "{} existing debug hidden", text);
        VLOG_DEBUG(later, "{} later debug hidden", text);
        VLOG_INFO(existing, "{} existing info", text);
        VLOG_INFO(later, "{} later info", text);

        vorn::set_log_level("DEBUG");
        VLOG_DEBUG(existing, "{} existing debug shown", text);
        VLOG_DEBUG(later, "{} later debug shown", text);

        QStringList messages;
        // Keeps what follows the marker and the one blank after it, so a line ending in the marker
        // and then existing info yields just those two words.
        for (const QString &line : reader.lines_with(marker))
            messages << line.mid(line.indexOf(marker) + marker.size() + 1);
        // One comparison covers it all: the two hidden records are absent, the other four are
        // there, and they come in the order written.
        QCOMPARE(messages, QStringList({QStringLiteral("existing info"), QStringLiteral("later info"),
                                        QStringLiteral("existing debug shown"), QStringLiteral("later debug shown")}));
    }

    void preparing_a_name_twice_adds_no_output()
    {
        const vorn::Logger first = vorn::setup_logger("vorn.test.twice");
        const vorn::Logger second = vorn::setup_logger("vorn.test.twice");
        const QString marker = unique_marker();
        const LogReader reader;

        VLOG_INFO(first, "{}", marker.toStdString());
        VLOG_INFO(second, "{} again", marker.toStdString());

        // Two records must give two lines. If the second set-up had attached another output to the
        // same name, records would appear twice.
        QCOMPARE(reader.lines_with(marker).size(), 2);
    }

    void console_output_only_for_exactly_1_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on_stderr");

        QTest::newRow("1") << QStringLiteral("1") << true;
        // A null value means the variable is removed from the child's environment, not set to an
        // empty text.
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("true") << QStringLiteral("true") << false;
        QTest::newRow("yes") << QStringLiteral("yes") << false;
        QTest::newRow("1 with blank") << QStringLiteral(" 1") << false;
    }

    void console_output_only_for_exactly_1()
    {
        QFETCH(QString, value);
        QFETCH(bool, on_stderr);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first, so a value in the environment of whoever runs the tests cannot decide the
        // rows.
        env.remove(QStringLiteral("KREAM_CONSOLE_LOG"));
        if (!value.isNull())
            env.insert(QStringLiteral("KREAM_CONSOLE_LOG"), value);
        const QString marker = unique_marker();
        env.insert(QStringLiteral("VORN_MARKER"), marker);

        const ChildResult child = run_child(QStringLiteral("console"), env);

        QCOMPARE(child.exit_status, QProcess::NormalExit);
        QCOMPARE(child.exit_code, 0);
        // Loggers set up after the variable changed follow the first set-up's decision.
        const QStringList lines = child.err.split(QLatin1Char('\n')).filter(marker);
        // The child logs twice and flips the variable in between. In the unset row it becomes 1
        // before the second logger is made, and there must still be no line.
        QCOMPARE(lines.size(), on_stderr ? 2 : 0);
        if (on_stderr)
        {
            const QRegularExpressionMatch match = LINE_FORMAT.match(lines.first());
            QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
            QCOMPARE(match.captured(2), QStringLiteral("INFO"));
            QCOMPARE(match.captured(3), QStringLiteral("vorn.test.child"));
            QCOMPARE(LINE_FORMAT.match(lines.last()).captured(3), QStringLiteral("vorn.test.later"));
        }
    }

    void secrets_never_reach_the_file()
    {
        static const vorn::Logger log = vorn::setup_logger("vorn.test.secrets");
        const QString marker = unique_marker();
        // The first secret is the beginning of the second. If the shorter one were masked first,
        // the longer would leave its tail -and-more readable after the asterisks.
        vorn::register_secret("pw-1234");
        vorn::register_secret("pw-1234-and-more");
        const LogReader reader;

        VLOG_INFO(log, "{} login with pw-1234-and-more then pw-1234.", marker.toStdString());

        // Done before the checks, because a failed check returns from the function at once and
        // would leave both secrets registered for the tests that follow.
        vorn::forget_secret("pw-1234");
        vorn::forget_secret("pw-1234-and-more");
        const QStringList lines = reader.lines_with(marker);
        QCOMPARE(lines.size(), 1);
        // Both secrets become the same eight asterisks, whatever their length, and the full stop
        // after the second one stays.
        QVERIFY2(lines.first().endsWith(QStringLiteral("login with ******** then ********.")),
                 qPrintable(lines.first()));
    }

    void an_unwritable_file_drops_records_without_throwing()
    {
#if !defined(Q_OS_UNIX)
        QSKIP("needs a file size limit");
#else
        // An empty home of its own gives the child a new log folder, so the single session file
        // found there later is the child's.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("KREAM_CONSOLE_LOG"));
        const QString marker = unique_marker();
        env.insert(QStringLiteral("VORN_MARKER"), marker);

        const ChildResult child = run_child(QStringLiteral("unwritable"), env);

        QCOMPARE(child.exit_status, QProcess::NormalExit);
        QCOMPARE(child.exit_code, 0);
        QCOMPARE(child.out, QStringLiteral("survived\n"));
        // The dropped records are not lost in silence: stderr says so, even with console logging
        // switched off.
        QVERIFY2(child.err.contains(QStringLiteral("log record dropped")), qPrintable(child.err));
        QDir logs(home.filePath(QStringLiteral(".vorn/logs")));
        const QStringList files = logs.entryList({QStringLiteral("session_*.txt")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QStringList lines = read_lines(logs.filePath(files.first())).filter(marker);
        // The two dropped records carried the marker as well, so a single line shows that nothing
        // was added after the limit, not even part of a record.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral("before ") + marker));
#endif
    }

    void no_data_folder_leaves_logging_usable()
    {
        QTemporaryDir dir;
        // The home is made an ordinary file, so no folder can be created below it, whatever rights
        // the user running the tests has.
        const QString home_file = dir.filePath(QStringLiteral("home"));
        QFile file(home_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME names the home on Linux and macOS, VORN_TEST_HOME on Windows (tests/support/own_home.cpp).
        env.insert(QStringLiteral("HOME"), home_file);
        env.insert(QStringLiteral("VORN_TEST_HOME"), home_file);

        const ChildResult child = run_child(QStringLiteral("no_data_folder"), env);

        QCOMPARE(child.exit_status, QProcess::NormalExit);
        QCOMPARE(child.exit_code, 0);
        // An empty path is how the logger reports that it has no session file; the exit code above
        // shows that the logging call before it did no harm.
        QCOMPARE(child.out, QStringLiteral("path=\n"));
        QVERIFY2(child.err.contains(QStringLiteral("session log unavailable")), qPrintable(child.err));
    }
};

int main(int argc, char **argv)
{
    // Looked at before anything else, so a child never runs the tests and cannot start children of
    // its own. An unset variable reads as empty and leads on to the tests.
    if (const QByteArray mode = qgetenv("VORN_LOGGER_CHILD"); !mode.isEmpty())
        return child_main(mode);
    QCoreApplication app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_logger.moc"
