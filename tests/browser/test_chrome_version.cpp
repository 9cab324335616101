/*
 * Tests the Chrome version detector, from parsing a version text up to probing a browser that is
 * really installed. Where real process behaviour matters, a test writes shell scripts into a
 * temporary folder that lives for one table row; where only the order, arguments and answers of
 * commands matter, it gives the detector a FakeRunner, which has to be filled before detect() is
 * called. A test with a _data function runs once for each row of that table, builds its candidates
 * from the row and compares the detected path, text and numbers. The tests of kept versions call
 * detect() repeatedly on one detector, change files in between and watch whether the browser is
 * run again or its new version is seen.
 */
#include "browser/chrome_version.h"
#include "platform/logger.h"
#include "support/log_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// A hanging script uses up this limit in full, so it is short, yet it must leave a shell script
// time to start and print. The test of the hanging wrapper expects the text "300 ms" in an error
// message, so both have to change together.
constexpr std::chrono::milliseconds TEST_TIMEOUT = 300ms;

const QString STABLE = QStringLiteral("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
const QString BETA = QStringLiteral("/Applications/Google Chrome Beta.app/Contents/MacOS/Google Chrome Beta");
const QString DEV = QStringLiteral("/Applications/Google Chrome Dev.app/Contents/MacOS/Google Chrome Dev");
// Without a leading slash, because the tests join it to a home folder with one.
const QString USER_STABLE_BELOW_HOME = QStringLiteral("Applications/Google Chrome.app/Contents/MacOS/Google Chrome");

// Creates or overwrites a file for a test and returns its path, so that a call can stand where the
// path is needed. A failure ends the whole test program through qFatal: QVERIFY returns without a
// value and cannot be used in a function that returns one.
QString write_file(const QString &path, const QByteArray &content, bool executable)
{
    // Lets callers name nested paths such as "bin/chrome" without making the folders first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    // The content has to be on disk and the file closed before a script is started: buffered bytes
    // would be missing, and Linux can refuse to execute a file that is still open for writing.
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    // Replaces the whole set of permissions, so a file made without the executable flag cannot be
    // started even if it held that flag before.
    file.setPermissions(permissions);
    return path;
}

// A stand-in for the browser's executable: a shell script with the given body.
QString write_script(const QString &path, const QString &body, bool executable = true)
{
    // The first line makes the system run the file with /bin/sh. The test that rewrites a browser
    // in place builds this same frame by hand to keep the file size equal, so a change here has to
    // be made there too.
    return write_file(path, "#!/bin/sh\n" + body.toUtf8() + "\n", executable);
}

// Answers each program from a table and records what was run.
class FakeRunner final : public vorn::CommandRunner
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        std::chrono::milliseconds timeout;
    };

    // Sets the result for one program, matched by its exact name; a second call for the same
    // program replaces the first. A timed-out answer still carries its output, which lets a test
    // prove that the output of a command that was cut off is not used.
    void answer(const QString &program, const QString &standard_output, bool started = true, bool timed_out = false)
    {
        vorn::CommandResult result;
        result.started = started;
        result.timed_out = timed_out;
        result.standard_output = standard_output;
        if (!started || timed_out)
            result.error_text = QStringLiteral("scripted failure of ") + program;
        m_answers.insert(program, result);
    }

    // Records the call before looking up the answer, so programs without an answer are counted as
    // well. Those get a result in which nothing but the error text is filled in.
    vorn::CommandResult run(const QString &program, const QStringList &arguments,
                            std::chrono::milliseconds timeout) const override
    {
        m_calls.append({program, arguments, timeout});
        vorn::CommandResult missing;
        missing.error_text = QStringLiteral("No such file or directory");
        return m_answers.value(program, missing);
    }

    QStringList programs() const
    {
        QStringList programs;
        for (const Call &call : m_calls)
            programs.append(call.program);
        return programs;
    }
    const QList<Call> &calls() const { return m_calls; }

private:
    QHash<QString, vorn::CommandResult> m_answers;
    // Calls in the order they were made. Mutable because run() is const in the interface and still
    // has to record.
    mutable QList<Call> m_calls;
};

using vorn::test::LogTail;

// Tells whether a process has ended, counting a zombie as ended. It looks only once, so callers
// poll it.
bool process_gone(pid_t pid)
{
    // Signal 0 delivers nothing and only checks that the process can be signalled. A zombie still
    // passes this check, hence the look at its state below.
    if (::kill(pid, 0) != 0)
        return true;
    // Killed but not yet reaped by whoever inherited it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process reaped between the two checks has no stat file any more.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the last one is searched for. In "4711 (sleep) Z 1" it is at index 11 and the state
    // letter two further on, at 13.
    const qsizetype after_name = text.lastIndexOf(')');
    // An empty text gives -1 and counts as not gone, so a polling caller simply looks again.
    return after_name >= 0 && text.mid(after_name + 2, 1) == "Z";
}

// Gives 0 for a file that is missing, empty or holds no number. Callers must check for that before
// using process_gone(), because kill() with process id 0 addresses the caller's own process group
// and would report it as alive.
pid_t read_pid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<pid_t>(file.readAll().trimmed().toInt());
}
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test itself but fills the table for the slot named without that ending, so the
// two have to be renamed together.
class TestChromeVersion final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each table row, so no row sees the scripts, links or kept versions of another.
    // If the folder cannot be made, Qt Test does not run the test function for that row.
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    // Destroying the QTemporaryDir deletes the folder with its content.
    void cleanup() { m_dir.reset(); }

    void parses_the_first_dotted_version_data();
    void parses_the_first_dotted_version();

    void probes_candidates_in_order_until_one_gives_a_version_data();
    void probes_candidates_in_order_until_one_gives_a_version();
    void logs_the_detection_and_every_skipped_candidate();
    void the_first_recent_enough_candidate_decides_data();
    void the_first_recent_enough_candidate_decides();
    void kills_a_hanging_candidate_with_the_processes_it_started();
    void runs_chrome_again_only_when_its_file_changed_data();
    void runs_chrome_again_only_when_its_file_changed();
    void a_launcher_is_told_apart_by_what_it_starts_data();
    void a_launcher_is_told_apart_by_what_it_starts();

    void reads_windows_file_metadata_before_running_the_candidate_data();
    void reads_windows_file_metadata_before_running_the_candidate();
    void passes_the_path_to_powershell_as_a_literal_data();
    void passes_the_path_to_powershell_as_a_literal();

    void lists_macos_candidates_data();
    void lists_macos_candidates();
    void beta_decides_when_it_is_the_only_chrome();
    void lists_windows_candidates_data();
    void lists_windows_candidates();
    void lists_linux_candidates_from_system_folder_then_path();

    void detects_the_installed_chromium();

private:
    // Usable only between init() and cleanup(). The _data functions run before init(), so their
    // tables hold relative names and the test functions turn them into paths.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Optional because a QTemporaryDir cannot be assigned anew; each row constructs a fresh one in
    // place.
    std::optional<QTemporaryDir> m_dir;
};

void TestChromeVersion::parses_the_first_dotted_version_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QList<int>>("numbers"); // empty: nothing parsed

    QTest::newRow("stable") << "Google Chrome 139.0.7258.128" << QList<int>{139, 0, 7258, 128};
    QTest::newRow("older") << "Google Chrome 138.0.7204.183" << QList<int>{138, 0, 7204, 183};
    QTest::newRow("chromium with build note")
        << "Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)" << QList<int>{156, 0, 8078, 149};
    // No product name is needed in front; this is the form in which the PowerShell query answers.
    QTest::newRow("bare metadata version") << "140.0.7339.80" << QList<int>{140, 0, 7339, 80};
    QTest::newRow("two parts") << "Chrome 139.1" << QList<int>{139, 1};
    QTest::newRow("lone number before a version") << "Chrome 12 update 139.0.1.2" << QList<int>{139, 0, 1, 2};
    QTest::newRow("lone number") << "139" << QList<int>{};
    // A dot counts only with digits after it, so "139." is no version, just as "139" is none.
    QTest::newRow("trailing dot") << "Chrome 139." << QList<int>{};
    QTest::newRow("no digits") << "command not found" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
    // The first number is far beyond what an int holds. It must give no result at all, not a
    // wrapped or shortened number.
    QTest::newRow("figure beyond any version") << "Chrome 99999999999999999999.1" << QList<int>{};
}

void TestChromeVersion::parses_the_first_dotted_version()
{
    QFETCH(QString, output);
    QFETCH(QList<int>, numbers);

    const auto parsed = vorn::parse_chrome_version(output);
    QCOMPARE(parsed.value_or(QList<int>{}), numbers);
    // The comparison above turns "nothing parsed" into an empty list, so it would also accept a
    // result that is present but empty. This one rules that out.
    QCOMPARE(parsed.has_value(), !numbers.isEmpty());
}

void TestChromeVersion::probes_candidates_in_order_until_one_gives_a_version_data()
{
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<int>("chosen"); // index into scripts, -1 for none
    QTest::addColumn<QString>("version_text");

    const QString stable = QStringLiteral("echo 'Google Chrome 139.0.7258.128'");
    const QString found = QStringLiteral("Google Chrome 139.0.7258.128");

    QTest::newRow("139 is read") << QStringList{stable} << 0 << found;
    QTest::newRow("silent candidate skipped") << QStringList{QStringLiteral("exit 0"), stable} << 1 << found;
    QTest::newRow("garbage skipped") << QStringList{QStringLiteral("echo 'Segmentation fault'"), stable} << 1 << found;
    QTest::newRow("lone number skipped") << QStringList{QStringLiteral("echo 139"), stable} << 1 << found;
    // The exec replaces the shell with sleep, so the process that was started is itself the one
    // that hangs. A hanging child of a wrapper has its own test.
    QTest::newRow("hanging candidate skipped") << QStringList{QStringLiteral("exec sleep 600"), stable} << 1 << found;
    QTest::newRow("standard error when output is empty")
        << QStringList{QStringLiteral("echo 'Google Chrome 140.0.7339.80' >&2")} << 0
        << QStringLiteral("Google Chrome 140.0.7339.80");
    // Two spaces and a newline are output, but blank output counts as none and standard error is
    // read instead.
    QTest::newRow("standard error when output is blank")
        << QStringList{QStringLiteral("printf '  \\n'; echo 'Google Chrome 140.0.7339.80' >&2")} << 0
        << QStringLiteral("Google Chrome 140.0.7339.80");
    QTest::newRow("standard output preferred")
        << QStringList{QStringLiteral("echo 'Google Chrome 141.0.1.1'; echo 'warning 1.2.3' >&2")} << 0
        << QStringLiteral("Google Chrome 141.0.1.1");
    // The script ends with status 3, and its version counts all the same: the printed text
    // decides, not the status.
    QTest::newRow("output trimmed, exit status ignored")
        << QStringList{QStringLiteral("printf '\\n  Google Chrome 139.0.7258.128  \\n\\n'; exit 3")} << 0 << found;
    // The numbers come from the version alone, while the text keeps the build note after it.
    QTest::newRow("whole output is the version text")
        << QStringList{QStringLiteral("echo 'Chromium 156.0.8078.149 built on Debian'")} << 0
        << QStringLiteral("Chromium 156.0.8078.149 built on Debian");
    QTest::newRow("nothing usable") << QStringList{QStringLiteral("exit 0"), QStringLiteral("echo garbage")} << -1
                                    << QString();
    QTest::newRow("no candidates") << QStringList{} << -1 << QString();
}

void TestChromeVersion::probes_candidates_in_order_until_one_gives_a_version()
{
    QFETCH(QStringList, scripts);
    QFETCH(int, chosen);
    QFETCH(QString, version_text);

    QStringList candidates;
    // The number in the file name is the index that the column "chosen" refers to.
    for (qsizetype i = 0; i < scripts.size(); ++i)
        candidates.append(write_script(path(QStringLiteral("chrome-%1").arg(i)), scripts.at(i)));

    // No runner is given, so the scripts are really started as processes.
    const vorn::ChromeVersionDetector detector({.candidates = candidates, .timeout = TEST_TIMEOUT});
    const auto detected = detector.detect();

    // Checked before the early return, so rows with -1 still verify that nothing was detected.
    QCOMPARE(detected.has_value(), chosen >= 0);
    if (!detected)
        return;
    QCOMPARE(detected->path, candidates.at(chosen));
    QCOMPARE(detected->version_text, version_text);
    // The expected numbers come from the parser itself, whose results are pinned by its own table
    // above.
    QCOMPARE(detected->numbers, vorn::parse_chrome_version(version_text).value());
}

void TestChromeVersion::logs_the_detection_and_every_skipped_candidate()
{
    const QString unrunnable =
        write_script(path(QStringLiteral("not-executable")), QStringLiteral("echo 1.2.3"), false);
    const QString garbage = write_script(path(QStringLiteral("garbage")), QStringLiteral("echo 'no version here'"));
    const QString stable =
        write_script(path(QStringLiteral("stable")), QStringLiteral("echo 'Google Chrome 139.0.1.2'"));

    {
        const LogTail log;
        const vorn::ChromeVersionDetector detector(
            {.candidates = {unrunnable, garbage, stable}, .timeout = TEST_TIMEOUT});
        QVERIFY(detector.detect().has_value());

        QVERIFY(log.line_with(QStringLiteral("Failed to run %1 --version").arg(unrunnable)).contains(u"[DEBUG]"));
        // The line quotes the output that could not be parsed, which tells a maintainer what the
        // candidate printed instead of a version.
        QVERIFY(log.line_with(QStringLiteral("Could not parse Chrome version from %1: no version here").arg(garbage))
                    .contains(u"[DEBUG]"));
        QVERIFY(log.line_with(QStringLiteral("Detected Chrome at %1: Google Chrome 139.0.1.2").arg(stable))
                    .contains(u"[INFO]"));
    }
    {
        const LogTail log;
        const vorn::ChromeVersionDetector detector({.candidates = {garbage}, .timeout = TEST_TIMEOUT});
        // One failed candidate is worth a debug line, but finding no browser at all is logged as a
        // warning.
        QVERIFY(!detector.detect().has_value());
        QVERIFY(log.line_with(QStringLiteral("Chrome binary not found in expected locations.")).contains(u"[WARNING]"));
    }
}

void TestChromeVersion::the_first_recent_enough_candidate_decides_data()
{
    QTest::addColumn<QStringList>("outputs"); // of each candidate's version command; empty: prints nothing
    QTest::addColumn<int>("wanted_major");
    QTest::addColumn<int>("chosen"); // index into outputs, -1 for none
    // Compared with the recorded calls, this shows both that probing stops early and that it goes
    // on when it has to.
    QTest::addColumn<int>("probed"); // how many candidates were run

    const QString old_chrome = QStringLiteral("Google Chrome 120.0.6099.224");
    const QString new_chromium = QStringLiteral("Chromium 156.0.8078.149 built on Debian");
    // 120 is below the wanted 139, so the second candidate is run too and its 156 decides.
    QTest::newRow("old google-chrome before a new chromium") << QStringList{old_chrome, new_chromium} << 139 << 1 << 2;
    // The limit is inclusive: 139 satisfies a wanted 139. The second candidate is newer but is not
    // even run.
    QTest::newRow("the first recent enough stops probing")
        << QStringList{QStringLiteral("Chromium 139.0.7258.128"), new_chromium} << 139 << 0 << 1;
    // With 120, 138 and 130 all below 139, every candidate is run and the newest is still reported
    // instead of nothing, so the caller learns which version is there.
    QTest::newRow("none recent enough: the newest is reported")
        << QStringList{old_chrome, QStringLiteral("Chromium 138.0.7204.183"), QStringLiteral("Google Chrome 130.0.1.1")}
        << 139 << 1 << 3;
    // The two differ only in the last part, 9 against 183. Compared as numbers the second is
    // newer; compared as text, "9" would sort after "183" and the wrong one would win.
    QTest::newRow("newest by every number")
        << QStringList{QStringLiteral("Chromium 138.0.7204.9"), QStringLiteral("Chromium 138.0.7204.183")} << 139 << 1
        << 2;
    // Only a strictly newer version may replace the best one so far, so on a tie the earlier
    // candidate stays.
    QTest::newRow("equal old versions: the first")
        << QStringList{old_chrome, QStringLiteral("Chromium 120.0.6099.224")} << 139 << 0 << 2;
    QTest::newRow("silent and old ones skipped")
        << QStringList{QString(), old_chrome, QStringLiteral("Chromium 139.0.1.1")} << 139 << 2 << 3;
    // A wanted major of 0 is met by any version, so probing ends with the first candidate that
    // gives one.
    QTest::newRow("without a minimum the first answer decides") << QStringList{old_chrome, new_chromium} << 0 << 0 << 1;
    QTest::newRow("nothing usable") << QStringList{QString(), QStringLiteral("garbage")} << 139 << -1 << 2;
}

void TestChromeVersion::the_first_recent_enough_candidate_decides()
{
    QFETCH(QStringList, outputs);
    QFETCH(int, wanted_major);
    QFETCH(int, chosen);
    QFETCH(int, probed);

    // Shared with the detector, so the recorded calls can be read here after the detection.
    auto runner = std::make_shared<FakeRunner>();
    QStringList candidates;
    for (qsizetype i = 0; i < outputs.size(); ++i)
    {
        candidates.append(QStringLiteral("/usr/bin/browser-%1").arg(i));
        // Even an empty output is entered as a successful start, so such a candidate is silent and
        // not missing.
        runner->answer(candidates.last(), outputs.at(i));
    }

    const vorn::ChromeVersionDetector detector(
        {.candidates = candidates, .wanted_major = wanted_major, .timeout = TEST_TIMEOUT, .runner = runner});
    const auto detected = detector.detect();

    // Compares names and order, so it also fails if a candidate is run twice. It comes before the
    // early return to cover the rows in which nothing is chosen.
    QCOMPARE(runner->programs(), candidates.mid(0, probed));
    QCOMPARE(detected.has_value(), chosen >= 0);
    if (!detected)
        return;
    QCOMPARE(detected->path, candidates.at(chosen));
    QCOMPARE(detected->version_text, outputs.at(chosen));
#if defined(Q_OS_LINUX)
    // The program's own detection asks for the version start-up requires.
    QCOMPARE(vorn::ChromeProbeSettings{}.wanted_major, vorn::MINIMUM_CHROME_MAJOR);
#endif
}

// A time limit must end the whole family of processes. The script starts a sleep of 600 seconds,
// writes the process ids of that child and of itself beside its own path and then waits; killing
// only the script would leave the sleep running.
void TestChromeVersion::kills_a_hanging_candidate_with_the_processes_it_started()
{
    // A wrapper that starts the real program and waits for it, as distribution launchers do.
    const QString hanging =
        write_script(path(QStringLiteral("hanging %2")),
                     QStringLiteral("sleep 600 &\necho $! > \"$0.child\"\necho $$ > \"$0.pid\"\nwait"));

    // Calls the runner directly, because the detector's result does not show whether a command was
    // started, timed out or failed with which text.
    const vorn::CommandResult result = vorn::ProcessCommandRunner().run(hanging, {}, TEST_TIMEOUT);
    // Started and timed out are both set: a program that ran and was stopped is distinct from one
    // that could not be run.
    QVERIFY(result.started);
    QVERIFY(result.timed_out);
    // The path is the system's text: "%2" in it is no place for the time limit.
    QCOMPARE(result.error_text, hanging + QStringLiteral(" did not finish within 300 ms"));

    // The script writes both files before it waits, so they are there once the time limit has
    // passed.
    const pid_t wrapper = read_pid(hanging + QStringLiteral(".pid"));
    const pid_t child = read_pid(hanging + QStringLiteral(".child"));
    QVERIFY(wrapper > 0);
    QVERIFY(child > 0);
    // A killed process can linger for a moment until it is reaped, so the check is repeated for a
    // while instead of made once.
    QTRY_VERIFY(process_gone(wrapper));
    QTRY_VERIFY(process_gone(child));
}

void TestChromeVersion::runs_chrome_again_only_when_its_file_changed_data()
{
    // The words in this column select a branch in the test function and have to match it exactly.
    QTest::addColumn<QString>("between");        // what happens between the first start and the second
    QTest::addColumn<QString>("second_version"); // what the second start detects
    // A total over both starts: 1 means the second was answered from the kept versions, 2 means
    // the browser was run again.
    QTest::addColumn<int>("runs");               // how often the browser ran in both starts
    const QString old_version = QStringLiteral("Google Chrome 139.0.1.2");
    const QString new_version = QStringLiteral("Google Chrome 140.0.1.2");
    QTest::newRow("nothing") << QStringLiteral("nothing") << old_version << 1;
    // The same size, and possibly the same modification time: the new file itself tells it apart.
    QTest::newRow("replaced by another version") << QStringLiteral("replaced") << new_version << 2;
    // "139" and "140" have the same length, so the file size gives no hint that the content
    // changed.
    QTest::newRow("rewritten in place, same size") << QStringLiteral("rewritten") << new_version << 2;
    // In this row and the ones below the browser is unchanged and only the kept versions are
    // damaged. That must cost one more run, never a failed detection.
    QTest::newRow("kept versions not JSON") << QStringLiteral("not json") << old_version << 2;
    QTest::newRow("kept versions of another shape") << QStringLiteral("other shape") << old_version << 2;
    QTest::newRow("kept versions empty") << QStringLiteral("empty") << old_version << 2;
    QTest::newRow("kept versions unreadable") << QStringLiteral("unreadable") << old_version << 2;
}

void TestChromeVersion::runs_chrome_again_only_when_its_file_changed()
{
    QFETCH(QString, between);
    QFETCH(QString, second_version);
    QFETCH(int, runs);
    // File permissions do not bind the superuser: the kept versions would be read after all and
    // the browser would run once, not twice.
    if (between == QStringLiteral("unreadable") && ::geteuid() == 0)
        QSKIP("the superuser reads any file");

    // Each run of the browser script appends one line here, so the number of newlines is the
    // number of runs so far.
    const QString runs_file = path(QStringLiteral("runs"));
    const auto browser_script = [&](const QString &version) {
        // Both values are filled in by one call, so a percent sign with a digit inside the path is
        // not taken for the place of the version.
        return QStringLiteral("echo run >> '%1'\necho '%2'").arg(runs_file, version);
    };
    const QString chrome =
        write_script(path(QStringLiteral("bin/chrome")), browser_script(QStringLiteral("Google Chrome 139.0.1.2")));
    // Found through a link, as on PATH: the file behind it is what counts.
    const QString link = path(QStringLiteral("link/chrome"));
    // QFile::link does not create folders, so the one that holds the link has to be there first.
    QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    QVERIFY(QFile::link(chrome, link));
    const QString kept = path(QStringLiteral("data/chrome_version.json"));
    QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
    // One detector object plays all the starts. Since damaged kept versions have to cause a new
    // run, it must consult the file on every detect() and may not answer from its own memory.
    const vorn::ChromeVersionDetector detector(
        {.candidates = {link}, .timeout = TEST_TIMEOUT, .kept_versions_file = kept});
    const auto count_runs = [&] {
        QFile file(runs_file);
        // Before the first run the file does not exist, which counts as 0.
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    };

    const auto first = detector.detect();
    QVERIFY(first.has_value());
    QCOMPARE(count_runs(), 1);
    QVERIFY(QFileInfo::exists(kept));
    // Qt reports the current user's rights as separate flags besides the owner's. With those
    // masked out, exactly owner read and write must remain; any right for the group or others
    // fails the comparison.
    QCOMPARE(QFileInfo(kept).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    const QString new_script = browser_script(QStringLiteral("Google Chrome 140.0.1.2"));
    if (between == QStringLiteral("replaced"))
    {
        const QString fresh = write_script(path(QStringLiteral("bin/chrome.new")), new_script);
        // Puts a different file under the old name, as an update does, while the link still points
        // to that name. The C function is used because QFile::rename refuses to overwrite an
        // existing file.
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(chrome).constData()) == 0);
    }
    else if (between == QStringLiteral("rewritten"))
    {
        // Taken before writing, which may itself move the time.
        const QDateTime modified = QFileInfo(chrome).lastModified();
        QFile file(chrome);
        // Opening for writing alone would truncate the file. This way its bytes are overwritten
        // and it stays the same file behind the same name.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Equal length means that the new script covers the old one entirely and the size stays as
        // it was, which is the point of this row.
        QVERIFY(file.write("#!/bin/sh\n" + new_script.toUtf8() + "\n") == file.size());
        // An update within the file system's clock tick would leave the time as it was; a later one
        // moves it.
        QVERIFY(file.setFileTime(modified.addSecs(60), QFileDevice::FileModificationTime));
    }
    else if (between == QStringLiteral("not json"))
        write_file(kept, "{\"binaries\": [", false);
    else if (between == QStringLiteral("other shape"))
        write_file(kept, R"({"binaries": [{"path": 1, "version_text": "Google Chrome 139.0.1.2"}]})", false);
    else if (between == QStringLiteral("empty"))
        write_file(kept, "", false);
    else if (between == QStringLiteral("unreadable"))
        QVERIFY(QFile::setPermissions(kept, QFile::WriteOwner));

    const LogTail log;
    const auto second = detector.detect();
    QVERIFY(second.has_value());
    // The candidate is reported as it was given, through the link, and not as the file the link
    // leads to.
    QCOMPARE(second->path, link);
    QCOMPARE(second->version_text, second_version);
    QCOMPARE(second->numbers, vorn::parse_chrome_version(second_version).value());
    QCOMPARE(count_runs(), runs);
    // The detection is logged in the row "nothing" as well, where the version comes from the kept
    // file and no browser runs.
    QVERIFY(log.line_with(QStringLiteral("Detected Chrome at %1: %2").arg(link, second_version)).contains(u"[INFO]"));

    // Whatever the file held, it now holds what a third start needs: Chrome is not run again.
    const auto third = detector.detect();
    QVERIFY(third.has_value());
    QCOMPARE(third->version_text, second_version);
    QCOMPARE(count_runs(), runs);
    // Checked again because some rows have replaced the file's content or taken away its read
    // permission; storing the version has to leave owner read and write behind.
    QCOMPARE(QFileInfo(kept).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

void TestChromeVersion::a_launcher_is_told_apart_by_what_it_starts_data()
{
    QTest::addColumn<QString>("browser");  // the file the browser update replaces
    QTest::addColumn<QString>("launcher"); // the candidate, a script that starts it
    // The word "snap" is no script text but selects a different setup in the test function.
    QTest::addColumn<QString>("starts");   // how the script names the browser; %1 is the browser's path
    QTest::newRow("named in the script") << QStringLiteral("lib/chromium/chromium") << QStringLiteral("bin/chromium")
                                         << QStringLiteral("exec '%1'");
    // The script finds the browser relative to its own folder, so the browser's full path appears
    // nowhere in its text.
    QTest::newRow("beside the script") << QStringLiteral("opt/chrome/chrome")
                                       << QStringLiteral("opt/chrome/google-chrome")
                                       << QStringLiteral(R"(exec "$(dirname "$0")/chrome")");
    // A snap's command is a link to the snap program, which no browser update changes.
    QTest::newRow("a link to another program")
        << QStringLiteral("snap/current/chromium") << QStringLiteral("bin/chromium") << QStringLiteral("snap");
}

// A browser update replaces the browser and leaves the script that starts it as it was: the next start
// reads the new version.
void TestChromeVersion::a_launcher_is_told_apart_by_what_it_starts()
{
    QFETCH(QString, browser);
    QFETCH(QString, launcher);
    QFETCH(QString, starts);
    const QString browser_path = path(browser);
    const auto browser_script = [](const QString &version) { return QStringLiteral("echo '%1'").arg(version); };
    write_script(browser_path, browser_script(QStringLiteral("Chromium 139.0.1.2")));
    const QString candidate = path(launcher);
    if (starts == u"snap")
    {
        // The candidate is only a link to this script. Run through it, readlink resolves $0 to
        // snap/bin/snap, and from there "../current/chromium" leads to snap/current/chromium, the
        // browser of this row. Neither the link nor this script changes when the browser is
        // replaced.
        const QString snap =
            write_script(path(QStringLiteral("snap/bin/snap")),
                         QStringLiteral("exec \"$(dirname \"$(readlink -f \"$0\")\")/../current/chromium\""));
        QVERIFY(QDir().mkpath(QFileInfo(candidate).absolutePath()));
        QVERIFY(QFile::link(snap, candidate));
    }
    else
        write_script(candidate, starts.arg(browser_path));
    const QString kept = path(QStringLiteral("data/chrome_version.json"));
    QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
    const vorn::ChromeVersionDetector detector(
        {.candidates = {candidate}, .timeout = TEST_TIMEOUT, .kept_versions_file = kept});
    // Fills the kept versions with 139, the answer that would be wrong after the update. If
    // nothing is detected, value() throws and the test fails.
    QCOMPARE(detector.detect().value().version_text, QStringLiteral("Chromium 139.0.1.2"));

    // Written under another name and then moved over the browser, so the launcher's content, size
    // and time stay as they were.
    const QString fresh =
        write_script(browser_path + QStringLiteral(".new"), browser_script(QStringLiteral("Chromium 140.0.1.2")));
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(browser_path).constData()) == 0);

    // Looking at the launcher alone would find nothing changed and repeat 139 from the kept
    // versions.
    QCOMPARE(detector.detect().value().version_text, QStringLiteral("Chromium 140.0.1.2"));
}

void TestChromeVersion::reads_windows_file_metadata_before_running_the_candidate_data()
{
    QTest::addColumn<bool>("powershell_started");
    QTest::addColumn<bool>("powershell_timed_out");
    QTest::addColumn<QString>("powershell_output");
    QTest::addColumn<QString>("version_text");
    QTest::addColumn<bool>("candidate_run");

    // What the browser itself prints. It differs from the 140 in the metadata, so the detected
    // text shows which source was used.
    const QString own = QStringLiteral("Google Chrome 139.0.7258.128");
    // The metadata hold the bare number with a line end. The line end is dropped and "Google
    // Chrome " put in front, so the text looks like what the browser prints.
    QTest::newRow("metadata answers") << true << false << "140.0.7339.80\r\n"
                                      << "Google Chrome 140.0.7339.80" << false;
    QTest::newRow("metadata empty") << true << false << "\r\n" << own << true;
    QTest::newRow("metadata unparsable") << true << false << "Get-Item : Cannot find path" << own << true;
    QTest::newRow("powershell missing") << false << false << "" << own << true;
    // The output would parse, but it comes from a command that was cut off and must not be used.
    QTest::newRow("powershell hangs") << true << true << "140.0.7339.80" << own << true;
}

void TestChromeVersion::reads_windows_file_metadata_before_running_the_candidate()
{
    QFETCH(bool, powershell_started);
    QFETCH(bool, powershell_timed_out);
    QFETCH(QString, powershell_output);
    QFETCH(QString, version_text);
    QFETCH(bool, candidate_run);

    // No such file has to exist, since the runner only looks up its table.
    const QString chrome = QStringLiteral("C:/Program Files/Google/Chrome/Application/chrome.exe");
    auto runner = std::make_shared<FakeRunner>();
    runner->answer(QStringLiteral("powershell"), powershell_output, powershell_started, powershell_timed_out);
    runner->answer(chrome, QStringLiteral("Google Chrome 139.0.7258.128"));

    const LogTail log;
    const vorn::ChromeVersionDetector detector(
        {.candidates = {chrome}, .timeout = TEST_TIMEOUT, .read_file_metadata = true, .runner = runner});
    const auto detected = detector.detect();

    QVERIFY(detected.has_value());
    QCOMPARE(detected->path, chrome);
    QCOMPARE(detected->version_text, version_text);
    // PowerShell is asked first in every row; the browser follows only if the metadata gave no
    // version.
    QStringList expected_programs{QStringLiteral("powershell")};
    if (candidate_run)
        expected_programs.append(chrome);
    QCOMPARE(runner->programs(), expected_programs);
    // The browser gets the full time limit even after PowerShell has used up its own.
    for (const FakeRunner::Call &call : runner->calls())
        QCOMPARE(call.timeout, TEST_TIMEOUT);
    if (candidate_run)
        QCOMPARE(runner->calls().last().arguments, QStringList{QStringLiteral("--version")});
    else
        QVERIFY(log.line_with(QStringLiteral("Read Chrome version from file metadata: Google Chrome 140.0.7339.80"))
                    .contains(u"[DEBUG]"));
    if (!powershell_started || powershell_timed_out)
        QVERIFY(
            log.line_with(QStringLiteral("Failed to read file version info for %1").arg(chrome)).contains(u"[DEBUG]"));
}

void TestChromeVersion::passes_the_path_to_powershell_as_a_literal_data()
{
    QTest::addColumn<QString>("chrome");
    // The complete text handed over after -Command, compared character for character.
    QTest::addColumn<QString>("script");

    QTest::newRow("usual path") << "C:/Program Files/Google/Chrome/Application/chrome.exe"
                                << "(Get-Item \"C:/Program Files/Google/Chrome/Application/chrome.exe\")"
                                   ".VersionInfo.ProductVersion";
    // Folder names may hold characters that a double-quoted PowerShell string would interpret.
    QTest::newRow("interpreted characters")
        << "C:/Users/a$(calc)\"b`c\u201Dd/Google/Chrome/Application/chrome.exe"
        << "(Get-Item \"C:/Users/a`$(calc)`\"b``c`\u201Dd/Google/Chrome/Application/chrome.exe\")"
           ".VersionInfo.ProductVersion";
}

void TestChromeVersion::passes_the_path_to_powershell_as_a_literal()
{
    QFETCH(QString, chrome);
    QFETCH(QString, script);

    // Without any answers both PowerShell and the browser fail, so nothing is detected; this test
    // is only about the arguments of the first call.
    auto runner = std::make_shared<FakeRunner>();
    const vorn::ChromeVersionDetector detector(
        {.candidates = {chrome}, .timeout = TEST_TIMEOUT, .read_file_metadata = true, .runner = runner});
    QVERIFY(!detector.detect().has_value());

    QVERIFY(!runner->calls().isEmpty());
    QCOMPARE(runner->calls().first().program, QStringLiteral("powershell"));
    // Inside the double quotes of the script, a backtick goes before the dollar sign, the backtick
    // and both kinds of double quote, because PowerShell also ends a string at a typographic one.
    // The parentheses stay bare: without an active dollar sign they mean nothing there. -NoProfile
    // keeps the user's profile script from running and adding output of its own.
    QCOMPARE(runner->calls().first().arguments,
             (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script}));
}

void TestChromeVersion::lists_macos_candidates_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("candidates");

    const QString home = QStringLiteral("/Users/seller");
    const QString user_stable = home + u'/' + USER_STABLE_BELOW_HOME;

    // The existing files are listed in the reverse of the expected order, so the result has to
    // follow the fixed order stable, beta, dev, then the user's own stable.
    QTest::newRow("all installed") << home << QStringList{user_stable, DEV, BETA, STABLE}
                                   << QStringList{STABLE, BETA, DEV, user_stable};
    QTest::newRow("beta only") << home << QStringList{BETA} << QStringList{BETA};
    QTest::newRow("only below home") << home << QStringList{user_stable} << QStringList{user_stable};
    QTest::newRow("none") << home << QStringList{} << QStringList{};
    // With "/" as home, the path below home names the same file as the system-wide stable. It has
    // to appear once, at its first place.
    QTest::newRow("home at root names the stable twice")
        << QStringLiteral("/") << QStringList{STABLE, DEV} << QStringList{STABLE, DEV};
}

void TestChromeVersion::lists_macos_candidates()
{
    QFETCH(QString, home);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, candidates);

    const QSet<QString> files(existing.begin(), existing.end());
    // The existence check is passed in as a function, so the list can be tested on any system
    // without the real folders.
    QCOMPARE(vorn::macos_chrome_candidates(home, [&](const QString &file) { return files.contains(file); }),
             candidates);
}

void TestChromeVersion::beta_decides_when_it_is_the_only_chrome()
{
    // The list comes from the function under test above and goes straight into the detector, so
    // the two are checked together.
    const QStringList candidates = vorn::macos_chrome_candidates(QStringLiteral("/Users/seller"),
                                                                 [](const QString &file) { return file == BETA; });
    auto runner = std::make_shared<FakeRunner>();
    // The line end is trimmed away while the word "beta" stays in the version text.
    runner->answer(BETA, QStringLiteral("Google Chrome 140.0.7339.16 beta\n"));

    const auto detected =
        vorn::ChromeVersionDetector({.candidates = candidates, .timeout = TEST_TIMEOUT, .runner = runner}).detect();

    QVERIFY(detected.has_value());
    QCOMPARE(detected->path, BETA);
    QCOMPARE(detected->version_text, QStringLiteral("Google Chrome 140.0.7339.16 beta"));
    QCOMPARE(detected->major(), 140);
}

void TestChromeVersion::lists_windows_candidates_data()
{
    // An empty entry means that the variable is not set.
    QTest::addColumn<QStringList>("variables"); // PROGRAMFILES, PROGRAMFILES(X86), LOCALAPPDATA below the temp dir
    QTest::addColumn<QStringList>("installed"); // folders below the temp dir that hold Chrome
    QTest::addColumn<QList<int>>("chosen");     // indexes into variables

    const auto names = [](std::initializer_list<const char *> items) {
        QStringList list;
        for (const char *item : items)
            list.append(QString::fromUtf8(item));
        return list;
    };
    QTest::newRow("all three") << names({"pf", "pf86", "local"}) << names({"pf", "pf86", "local"})
                               << QList<int>{0, 1, 2};
    QTest::newRow("user install only") << names({"pf", "pf86", "local"}) << names({"local"}) << QList<int>{2};
    QTest::newRow("unset variable skipped") << names({"pf", "", "local"}) << names({"pf", "local"}) << QList<int>{0, 2};
    // "pf/../pf" is another spelling of "pf", so both variables lead to the same file. It is
    // listed once, for the first variable, which leaves the indexes 0 and 2.
    QTest::newRow("same folder twice") << names({"pf", "pf/../pf", "local"}) << names({"pf", "local"})
                                       << QList<int>{0, 2};
}

void TestChromeVersion::lists_windows_candidates()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, installed);
    QFETCH(QList<int>, chosen);

    const QString suffix = QStringLiteral("/Google/Chrome/Application/chrome.exe");
    // Being there is enough: the file is never run, and it is not marked as executable.
    for (const QString &folder : installed)
        write_file(path(folder) + suffix, "MZ", false);
    // Starts out empty, so the variables of the machine that runs the test have no influence.
    QProcessEnvironment environment;
    // In the same order as the column "variables", since both are read with one index.
    const QStringList names{QStringLiteral("PROGRAMFILES"), QStringLiteral("PROGRAMFILES(X86)"),
                            QStringLiteral("LOCALAPPDATA")};
    for (qsizetype i = 0; i < names.size(); ++i)
    {
        if (!variables.at(i).isEmpty())
            environment.insert(names.at(i), path(variables.at(i)));
    }

    QStringList expected;
    // Built with the same separator conversion, which changes the path only on Windows, so the
    // test holds on other systems too.
    for (int i : chosen)
        expected.append(QDir::toNativeSeparators(path(variables.at(i)) + suffix));
    QCOMPARE(vorn::windows_chrome_candidates(environment), expected);
}

void TestChromeVersion::lists_linux_candidates_from_system_folder_then_path()
{
    const QString system_bin = path(QStringLiteral("usr/bin"));
    // Created before google-chrome but expected after it, so neither the order of creation nor the
    // alphabet decides, only the fixed order of names.
    const QString chromium = write_script(system_bin + QStringLiteral("/chromium"), QStringLiteral("exit 0"));
    const QString google_chrome = write_script(system_bin + QStringLiteral("/google-chrome"), QStringLiteral("exit 0"));
    const QString local_bin = path(QStringLiteral("local/bin"));
    // Found only through the search path, so it comes after everything from the system folder.
    const QString stable = write_script(local_bin + QStringLiteral("/google-chrome-stable"), QStringLiteral("exit 0"));
    QVERIFY(QFile::link(chromium, local_bin + QStringLiteral("/chromium")));
    const QString other_bin = path(QStringLiteral("other/bin"));
    write_script(other_bin + QStringLiteral("/chromium-browser"), QStringLiteral("exit 0"), false);

    // /usr/bin names in their order first; then PATH finds, where the link to the same chromium and
    // a file that cannot be run are left out.
    QCOMPARE(vorn::linux_chrome_candidates(system_bin, {local_bin, other_bin}),
             (QStringList{google_chrome, chromium, stable}));
}

// The one test that uses the default settings and the real system. It is skipped where there is no
// such browser, so it reports a failure only where one is installed.
void TestChromeVersion::detects_the_installed_chromium()
{
#if !defined(Q_OS_LINUX)
    QSKIP("the installed browser is probed on Linux only");
#endif
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        QSKIP("no /usr/bin/chromium on this machine");

    QVERIFY(vorn::default_chrome_candidates().contains(QStringLiteral("/usr/bin/chromium")));
    const auto detected = vorn::detect_chrome_version();
    QVERIFY(detected.has_value());
    // The path is not required to be /usr/bin/chromium, because another installed browser may come
    // earlier in the list and decide.
    QVERIFY(vorn::default_chrome_candidates().contains(detected->path));
    // On failure the detected version text is printed, which shows at once that the installed
    // browser is too old.
    QVERIFY2(detected->major() >= vorn::MINIMUM_CHROME_MAJOR, qPrintable(detected->version_text));
}

// Creates an application object without a GUI, so the tests run without a display. The include
// after it is needed because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestChromeVersion)
#include "test_chrome_version.moc"
