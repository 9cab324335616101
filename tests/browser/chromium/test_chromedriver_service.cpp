/*
 * Drives launch_chrome with installed and scripted chromedrivers and checks which driver is
 * picked, how a failed start is reported, and that no process or temporary profile outlives its
 * session. The fake drivers are shell scripts written into a temporary folder for the case. Cases
 * share the process environment and the list of descendant processes, so cleanup restores the
 * first and waits for the second to empty before the next case. The program also serves as its own
 * child: main looks for a flag before Qt Test sees the arguments, and one case starts the program
 * again with it to have a browser owner it can kill.
 */
#include "browser/chromedriver_service.h"
#include "support/process_tree.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <stop_token>
#include <thread>

using namespace vorn;
using namespace vorn::webdriver;

namespace
{
// Used both by main and by the case that starts the child, so the argument sent and the argument
// tested for stay the same.
const char *const HOLD_BROWSER = "--hold-browser";

ChromeLaunchOptions headless_options() { return vorn::test::headless_launch_options(); }

std::vector<pid_t> pids_of(const std::vector<test::ProcessInfo> &processes)
{
    std::vector<pid_t> pids;
    for (const test::ProcessInfo &process : processes)
    {
        pids.push_back(process.pid);
    }
    return pids;
}

bool has_named(const std::vector<test::ProcessInfo> &processes, const char *name)
{
    return !test::pids_named(processes, name).empty();
}

// The folder must exist already, as QFile creates no directories. A failed QVERIFY returns from
// this helper only: the case is marked as failed but carries on after the call.
void write_program(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the buffered text and gives up the write handle; Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Run as a child by killed_owner_leaves_nothing_behind: starts a browser, tells the parent which
// processes it started, and waits to be killed.
int hold_browser()
{
    // The loop below never ends, so this session is never destroyed. When the parent kills this
    // process, the browser's end cannot come from a destructor.
    const auto session = launch_chrome(headless_options());
    session->navigate("data:text/html,<p>held</p>");
    std::cout << "READY";
    // Listed after the page has loaded, when both the driver and the browser are running. The
    // parent receives one line such as "READY 4711 4725".
    for (const test::ProcessInfo &process : test::descendants())
    {
        std::cout << ' ' << process.pid;
    }
    // The flush matters: output to a pipe is held back in a buffer, and the parent would wait for
    // the line in vain.
    std::cout << std::endl;
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
}
} // namespace

class TestChromedriverService final : public QObject
{
    Q_OBJECT

private:
    // PATH as it was before the first case, since finds_chromedriver_in_order replaces the
    // variable.
    QByteArray m_saved_path;

private slots:
    void initTestCase() { m_saved_path = qgetenv("PATH"); }

    // Qt Test calls this after each case and each data row, failed ones included, so a changed
    // variable cannot reach the next one.
    void cleanup()
    {
        qputenv("PATH", m_saved_path);
        qunsetenv("VORN_CHROMEDRIVER");
        // Whatever a case started must be gone once it is over.
        QTRY_VERIFY_WITH_TIMEOUT(test::descendants().empty(), 10000);
    }

    void finds_chromedriver_in_order_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("beside_chrome");
        QTest::addColumn<bool>("on_path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("environment first")
            << QStringLiteral("env/chromedriver") << true << true << QStringLiteral("env/chromedriver");
        // The variable is set here but names a file that is never written, so the search has to go
        // on to Chrome's folder.
        QTest::newRow("missing environment entry is passed over")
            << QStringLiteral("env/nothing") << true << true << QStringLiteral("chrome/chromedriver");
        QTest::newRow("beside chrome before path")
            << QString() << true << true << QStringLiteral("chrome/chromedriver");
        QTest::newRow("path last") << QString() << false << true << QStringLiteral("path/chromedriver");
        QTest::newRow("nowhere") << QString() << false << false << QString();
    }

    void finds_chromedriver_in_order()
    {
        QFETCH(QString, environment);
        QFETCH(bool, beside_chrome);
        QFETCH(bool, on_path);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const char *folder : {"env", "chrome", "path"})
        {
            QVERIFY(QDir(dir.path()).mkpath(QString::fromUtf8(folder)));
        }
        const QByteArray fake = "#!/bin/sh\nexit 0\n";
        // Written for every row, so even "nowhere" has a driver on the disk; it must stay unfound
        // because nothing points to it.
        write_program(dir.filePath(QStringLiteral("env/chromedriver")), fake);
        write_program(dir.filePath(QStringLiteral("chrome/chrome")), fake);
        if (beside_chrome)
        {
            write_program(dir.filePath(QStringLiteral("chrome/chromedriver")), fake);
        }
        if (on_path)
        {
            write_program(dir.filePath(QStringLiteral("path/chromedriver")), fake);
        }
        if (!environment.isEmpty())
        {
            qputenv("VORN_CHROMEDRIVER", dir.filePath(environment).toUtf8());
        }
        // PATH is replaced, not extended. A chromedriver installed on the machine would otherwise
        // turn up in the "nowhere" row.
        qputenv("PATH", dir.filePath(QStringLiteral("path")).toUtf8());

        const std::optional<QString> found = find_chromedriver(dir.filePath(QStringLiteral("chrome/chrome")));
        if (expected.isEmpty())
        {
            QVERIFY(!found.has_value());
        }
        else
        {
            QVERIFY(found.has_value());
            // Canonical paths are compared because the temporary folder may itself be reached
            // through a symbolic link, which gives one file two spellings.
            QCOMPARE(QFileInfo(*found).canonicalFilePath(), QFileInfo(dir.filePath(expected)).canonicalFilePath());
        }
    }

    // An explicit chromedriver_path must not be quietly swapped for a driver found elsewhere; the
    // error has to name the path that was asked for.
    void missing_chromedriver_fails_at_once()
    {
        ChromeLaunchOptions options = headless_options();
        options.chromedriver_path = QStringLiteral("/nonexistent/chromedriver");
        try
        {
            launch_chrome(options);
            QFAIL("no error");
        }
        catch (const SessionNotCreatedError &error)
        {
            QVERIFY(std::string(error.what()).find("/nonexistent/chromedriver") != std::string::npos);
        }
    }

    void failing_driver_is_reported_and_left_nowhere_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("exits with a message")
            << QByteArray("#!/bin/sh\necho 'bind() failed: Cannot assign requested address (99)' >&2\nexit 1\n")
            << QStringLiteral("bind() failed");
        // With exec, sleep takes over the shell's process, so ending the driver ends it too. A
        // plain sleep would be a child that could outlive the shell.
        QTest::newRow("never announces a port")
            << QByteArray("#!/bin/sh\nexec sleep 300\n") << QStringLiteral("did not start");
        // The announcement looks like a success, so the start gets past reading the port and fails
        // only when the driver is contacted.
        QTest::newRow("announces a port nobody answers on")
            << QByteArray("#!/bin/sh\necho 'ChromeDriver was started successfully on port 1.'\nexec sleep 300\n")
            << QString();
        // The real chromedriver comes up normally here; it is the nonexistent Chrome binary set by
        // the test that makes the session fail.
        QTest::newRow("refuses the browser")
            << QByteArray("#!/bin/sh\nexec /usr/bin/chromedriver \"$@\"\n") << QStringLiteral("nonexistent");
    }

    void failing_driver_is_reported_and_left_nowhere()
    {
        QFETCH(QByteArray, program);
        QFETCH(QString, explanation);
        QTemporaryDir dir;
        const QString driver = dir.filePath(QStringLiteral("chromedriver"));
        write_program(driver, program);
        ChromeLaunchOptions options = headless_options();
        options.chromedriver_path = driver;
        options.chrome_binary = QStringLiteral("/nonexistent/chrome");
        // Keeps the sleeping drivers short: they would hold on for 300 s, so it is this limit that
        // ends the wait.
        options.start_timeout = std::chrono::seconds(2);
        try
        {
            launch_chrome(options);
            QFAIL("no error");
        }
        catch (const SessionNotCreatedError &error)
        {
            QVERIFY2(QString::fromUtf8(error.what()).contains(explanation), error.what());
        }
        // Checked once, without the retries of cleanup: the driver must already be gone when
        // launch_chrome throws, not some time later.
        QVERIFY(test::descendants().empty());
    }

    // Closing the window or resetting the browser while Chrome starts must not wait for Chrome: the
    // Chrome here takes 5 s to come up.
    void a_stop_ends_the_start_at_once_data()
    {
        QTest::addColumn<int>("stop_after_ms"); // -1: stopped before the start
        QTest::newRow("stopped before the start") << -1;
        QTest::newRow("stopped while chromedriver starts Chrome") << 500;
    }

    // Measures how long launch_chrome goes on after the stop request. It must end with an error
    // that mentions the stop, and with no process left.
    void a_stop_ends_the_start_at_once()
    {
        QFETCH(int, stop_after_ms);
        QTemporaryDir dir;
        const QString chrome = dir.filePath(QStringLiteral("chromium"));
        // There is no exec before the first sleep, so it runs as a child of the wrapper. A stop
        // during those 5 s has to end that grandchild of chromedriver as well.
        write_program(chrome, "#!/bin/sh\nsleep 5\nexec /usr/bin/chromium \"$@\"\n");
        ChromeLaunchOptions options = headless_options();
        options.chrome_binary = chrome;
        std::stop_source stop;
        options.stop = stop.get_token();
        if (stop_after_ms < 0)
            stop.request_stop();

        // launch_chrome blocks the calling thread, so a stop in the middle of the start has to
        // come from another one.
        std::thread stopper([&] {
            if (stop_after_ms < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
            stop.request_stop();
        });
        QElapsedTimer timer;
        timer.start();
        bool failed = false;
        try
        {
            launch_chrome(options);
        }
        catch (const SessionNotCreatedError &error)
        {
            failed = true;
            QVERIFY2(std::string(error.what()).find("stopped") != std::string::npos, error.what());
        }
        // Read before the join, so that waiting for the stopper thread does not count as time
        // spent in launch_chrome.
        const qint64 took = timer.elapsed();
        stopper.join();
        QVERIFY(failed);
        // The stopper's own delay is taken off. With a stop after 500 ms and a return at 620 ms,
        // 120 ms count against the limit of 1000; a start that sat out Chrome's 5 s would be far
        // over it.
        const qint64 after_stop = stop_after_ms < 0 ? took : took - stop_after_ms;
        QVERIFY2(after_stop < 1000, qPrintable(QStringLiteral("%1 ms after the stop").arg(after_stop)));
        QVERIFY(test::descendants().empty());
    }

    // Asked for any free port, chromedriver takes a number free on the IPv6 loopback and exits when
    // another program holds it on the IPv4 one; the wrapper below fails that way on its first starts.
    void driver_that_lost_its_port_is_started_again_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("starts");
        QTest::newRow("once") << 1 << true;
        QTest::newRow("twice") << 2 << true;
        // 99 lies far beyond the three starts checked below, so the wrapper never gets as far as
        // the real driver.
        QTest::newRow("every time") << 99 << false;
    }

    void driver_that_lost_its_port_is_started_again()
    {
        QFETCH(int, failures);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        const QString driver = dir.filePath(QStringLiteral("chromedriver"));
        const QString count = dir.filePath(QStringLiteral("starts"));
        // Each run adds a line to the count file and fails while the file has at most %2 lines.
        // With 2 failures, runs 1 and 2 count 1 and 2 lines and exit, and run 3 counts 3 and
        // becomes the real chromedriver. Both values go into one arg call, so a percent sign in
        // the path is not taken for a place marker.
        write_program(driver, QStringLiteral("#!/bin/sh\n"
                                             "echo x >> '%1'\n"
                                             "if [ $(wc -l < '%1') -le %2 ]; then\n"
                                             "  echo '[1.2][SEVERE]: bind() failed: Address already in use (98)' >&2\n"
                                             "  echo 'IPv4 port not available. Exiting...' >&2\n"
                                             "  exit 1\n"
                                             "fi\n"
                                             "exec /usr/bin/chromedriver \"$@\"\n")
                                  .arg(count, QString::number(failures))
                                  .toUtf8());
        ChromeLaunchOptions options = headless_options();
        options.chromedriver_path = driver;
        // Declared outside the try block, as the checks below look at the session and at the error
        // text whichever way the start went.
        std::shared_ptr<webdriver::Session> session;
        QString error_text;
        try
        {
            session = launch_chrome(options);
        }
        catch (const SessionNotCreatedError &error)
        {
            error_text = QString::fromUtf8(error.what());
        }
        QFile started(count);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // One line per start of the wrapper, so the line count shows how often launch_chrome
        // tried.
        const int runs = int(started.readAll().count('\n'));
        if (starts)
        {
            QVERIFY2(session != nullptr, qPrintable(error_text));
            QCOMPARE(runs, failures + 1);
            session->navigate("data:text/html,<p>up</p>");
            session->quit();
        }
        else
        {
            // After the third failed start launch_chrome gives up, and what the driver wrote to
            // its error output must be part of the message.
            QVERIFY(session == nullptr);
            QVERIFY2(error_text.contains(QStringLiteral("port not available")), qPrintable(error_text));
            QCOMPARE(runs, 3);
        }
        QVERIFY(test::descendants().empty());
    }

    void quit_ends_every_process()
    {
        const auto session = launch_chrome(headless_options());
        QCOMPARE(session->capabilities().value("browserName", std::string()), std::string("chrome"));
        QVERIFY(!session->capabilities().value("browserVersion", std::string()).empty());
        session->navigate("data:text/html,<p>up</p>");
        // Noted while the browser is up. A process whose parent has died may drop out of the
        // descendants, but its pid can still be looked up after quit.
        const auto started = test::descendants();
        QVERIFY(has_named(started, "chromedriver"));
        QVERIFY(has_named(started, "chromium"));

        // chromedriver's own profile for the session goes with it; left behind, every start of the
        // browser would leave megabytes in the temporary folder.
        const QString profile =
            QString::fromStdString(session->capabilities().at("chrome").value("userDataDir", std::string()));
        QVERIFY2(QFileInfo(profile).isDir(), qPrintable(profile));

        session->quit();
        QVERIFY(session->is_quit());
        // The folder must be gone when quit returns, while the processes are given up to 5 s to
        // disappear.
        QVERIFY2(!QFileInfo::exists(profile), qPrintable(profile));
        QTRY_VERIFY_WITH_TIMEOUT(test::still_running(pids_of(started)).empty(), 5000);
        // Quitting again must not throw, but a command sent to the ended session must.
        session->quit();
        QVERIFY_THROWS_EXCEPTION(InvalidSessionIdError, session->current_url());
    }

    // Only chromedriver's own temporary folder is ever removed, whatever a session reports.
    void temporary_profile_is_recognised_data()
    {
        QTest::addColumn<QString>("relative"); // to the temporary folder; "" is the folder itself
        QTest::addColumn<bool>("make");
        QTest::addColumn<bool>("removable");
        QTest::newRow("chromedriver's folder") << "org.chromium.Chromium.scoped_dir.Ab12Cd" << true << true;
        QTest::newRow("Windows naming") << "scoped_dir1234_5678" << true << true;
        QTest::newRow("missing") << "org.chromium.Chromium.scoped_dir.gone" << false << false;
        QTest::newRow("other name") << "my-profile" << true << false;
        // A fitting last name is not enough; the folder has to lie directly in the temporary
        // folder.
        QTest::newRow("one level deeper") << "keep/org.chromium.Chromium.scoped_dir.x" << true << false;
        QTest::newRow("the temporary folder itself") << "" << true << false;
        QTest::newRow("climbing out") << "../scoped_dir.x" << false << false;
    }

    void temporary_profile_is_recognised()
    {
        QFETCH(QString, relative);
        QFETCH(bool, make);
        QFETCH(bool, removable);
        QTemporaryDir temp;
        const QString path = relative.isEmpty() ? temp.path() : temp.filePath(relative);
        // Rows that create nothing include the climbing one, which would otherwise leave a folder
        // outside the test's own directory.
        if (make)
            QVERIFY(QDir().mkpath(path));
        QCOMPARE(is_driver_temporary_profile(path, temp.path()), removable);
        // Refused in every row although its last part has a fitting name: where a relative path
        // leads depends on the current directory.
        QVERIFY(!is_driver_temporary_profile(QStringLiteral("relative/scoped_dir.x"), temp.path()));
    }

    void a_link_to_another_folder_is_never_a_profile()
    {
        QTemporaryDir temp;
        QTemporaryDir elsewhere;
        const QString link = temp.filePath(QStringLiteral("org.chromium.Chromium.scoped_dir.link"));
        // The link has a fitting name and leads to an existing folder, so name and existence alone
        // would accept it, and the folder behind it could then be taken for a profile. QFile::link
        // takes the target first.
        QVERIFY(QFile::link(elsewhere.path(), link));
        QVERIFY(!is_driver_temporary_profile(link, temp.path()));
    }

    void dropped_session_stops_its_driver()
    {
        auto session = launch_chrome(headless_options());
        const auto started = test::descendants();
        QVERIFY(has_named(started, "chromedriver"));
        // Nobody calls quit here; letting go of the reference must be enough to stop the driver
        // and the browser.
        session.reset();
        QTRY_VERIFY_WITH_TIMEOUT(test::still_running(pids_of(started)).empty(), 5000);
    }

    void session_outlives_the_thread_that_started_it()
    {
        std::shared_ptr<Session> session;
        // On Linux a parent-death signal follows the thread that created the child, not the whole
        // process. A driver started directly from this short-lived thread with such a signal would
        // be killed when the thread ends.
        std::thread starter([&session] { session = launch_chrome(headless_options()); });
        starter.join();
        QVERIFY(session);
        // Give a death signal tied to the finished thread time to strike, were there one.
        QTest::qWait(500);
        session->navigate("data:text/html,<p>still here</p>");
        QCOMPARE(session->find_element(By::tag_name, "p").text(), std::string("still here"));
        session->quit();
    }

    void driver_log_never_holds_typed_text()
    {
        QTemporaryDir dir;
        ChromeLaunchOptions options = headless_options();
        options.chromedriver_log = dir.filePath(QStringLiteral("chromedriver.log"));
        const auto session = launch_chrome(options);
        const std::string secret = "pw-7Hq2-비밀번호";
        session->navigate("data:text/html,<input id='password' type='password'>");
        session->find_element(By::css, "#password").send_keys(secret);
        // Proves that the text really reached the field; without it the log check could succeed
        // because nothing was typed.
        QCOMPARE(session->find_element(By::css, "#password").property("value").get<std::string>(), secret);
        // The session ends before the log is read, so that the driver has finished writing.
        session->quit();

        QFile log(options.chromedriver_log);
        const QByteArray written = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QVERIFY(!written.contains(QByteArray::fromStdString(secret)));
        // The ASCII part is looked for by itself as well, because a log might escape the Korean
        // letters and the whole text would then not match.
        QVERIFY(!written.contains("pw-7Hq2"));
    }

    void killed_owner_leaves_nothing_behind()
    {
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(QCoreApplication::applicationFilePath(), {QString::fromUtf8(HOLD_BROWSER)});
        QVERIFY(owner.waitForStarted());
        QByteArray line;
        // Lines before READY are skipped. The loop gives up when the child ends or sends nothing
        // for 60 s, and the check below then fails.
        while (!line.startsWith("READY") && owner.waitForReadyRead(60000))
        {
            while (owner.canReadLine() && !line.startsWith("READY"))
            {
                line = owner.readLine().trimmed();
            }
        }
        QVERIFY2(line.startsWith("READY"), "the child did not start a browser");
        std::vector<pid_t> started;
        // Cuts off "READY " with its six characters: "READY 41 42" leaves 41 and 42.
        for (const QByteArray &pid : line.mid(6).split(' '))
        {
            started.push_back(pid.toInt());
        }
        // Shows that the driver and the browser are alive just before the kill. Had they crashed
        // earlier, the final check would succeed without proving anything.
        const std::vector<pid_t> running = test::still_running(started);
        std::vector<test::ProcessInfo> held;
        for (const test::ProcessInfo &process : test::all_processes())
        {
            if (std::find(running.begin(), running.end(), process.pid) != running.end())
            {
                held.push_back(process);
            }
        }
        QVERIFY(has_named(held, "chromedriver"));
        QVERIFY(has_named(held, "chromium"));

        // On Unix this sends SIGKILL, so the child gets no chance to run any cleanup of its own.
        owner.kill();
        QVERIFY(owner.waitForFinished());
        // Goes by the noted pids, since orphaned processes need no longer count as descendants of
        // this one.
        QTRY_VERIFY_WITH_TIMEOUT(test::still_running(started).empty(), 10000);
    }
};

int main(int argc, char **argv)
{
    // Has to come before qExec, which would reject the flag as an unknown option. hold_browser
    // never returns, so the child runs no tests.
    if (argc > 1 && std::strcmp(argv[1], HOLD_BROWSER) == 0)
    {
        return hold_browser();
    }
    QCoreApplication app(argc, argv);
    TestChromedriverService test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_chromedriver_service.moc"
