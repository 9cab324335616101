// The driver's process tree on this system's own terms (a process group and a keeper on Linux and
// macOS, a job object on Windows), with a small driver of the tests' own that starts children as
// chromedriver starts the browser: its output is read, and stopping it, aborting it, or the end of
// its owner however it ends, leaves none of the tree behind.
#include "browser/driver_process.h"
#include "support/process_alive.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <thread>

using namespace std::chrono_literals;
using vorn::webdriver::DriverProcess;

namespace
{
constexpr const char *HOLD_DRIVER = "--hold-driver";
constexpr int CHILDREN = 2;

const char *READY_LINE = "ChromeDriver was started successfully.";

std::vector<std::string> driver_arguments(const QString &pid_dir, const std::vector<std::string> &more = {})
{
    std::vector<std::string> arguments{"--pid-dir=" + QDir::toNativeSeparators(pid_dir).toStdString(),
                                       "--children=" + std::to_string(CHILDREN)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The ids the driver and its children wrote, once all of them have.
std::vector<long long> wait_for_ids(const QString &pid_dir)
{
    QElapsedTimer waited;
    waited.start();
    for (;;)
    {
        const QStringList files = QDir(pid_dir).entryList({QStringLiteral("*.pid")}, QDir::Files);
        std::vector<long long> ids;
        for (const QString &name : files)
        {
            QFile file(pid_dir + u'/' + name);
            if (file.open(QIODevice::ReadOnly))
            {
                const QByteArray text = file.readAll().trimmed();
                if (!text.isEmpty())
                    ids.push_back(text.toLongLong());
            }
        }
        if (ids.size() == CHILDREN + 1 || waited.elapsed() > 20000)
            return ids;
        QTest::qWait(50);
    }
}

bool all_ended(const std::vector<long long> &ids)
{
    for (const long long id : ids)
        if (vorn::test::process_alive(id))
            return false;
    return true;
}

// The owner of a driver tree in a process of its own, which the test then kills outright.
int hold_driver(const char *pid_dir)
{
    DriverProcess driver(vorn::test::fake_driver_binary().toStdString(), driver_arguments(QString::fromUtf8(pid_dir)));
    if (!driver.wait_for_output([](const std::string &out) { return out.find(READY_LINE) != std::string::npos; }, 20s))
        return 2;
    std::cout << "READY" << std::endl;
    for (;;)
        std::this_thread::sleep_for(1s);
}
} // namespace

class TestDriverProcess : public QObject
{
    Q_OBJECT

private slots:
    void output_is_read_and_stop_ends_the_tree_data()
    {
        QTest::addColumn<bool>("abort_first");
        QTest::newRow("stop") << false;
        QTest::newRow("abort, then stop") << true;
    }

    void output_is_read_and_stop_ends_the_tree()
    {
        QFETCH(bool, abort_first);
        QTemporaryDir pid_dir;
        QVERIFY(pid_dir.isValid());
        DriverProcess driver(vorn::test::fake_driver_binary().toStdString(), driver_arguments(pid_dir.path()));
        QVERIFY(driver.wait_for_output([](const std::string &out) { return out.find(READY_LINE) != std::string::npos; },
                                       20s));
        QVERIFY(QString::fromStdString(driver.output()).contains(QStringLiteral("Starting ChromeDriver")));
        const std::vector<long long> ids = wait_for_ids(pid_dir.path());
        QCOMPARE(ids.size(), std::size_t(CHILDREN + 1));
        QVERIFY(!all_ended(ids));

        QElapsedTimer took;
        took.start();
        if (abort_first)
            driver.abort();
        driver.stop(500ms);
        driver.stop(500ms); // a second stop is harmless
        QTRY_VERIFY_WITH_TIMEOUT(all_ended(ids), 5000);
        QVERIFY2(took.elapsed() < 4000, qPrintable(QString::number(took.elapsed())));
    }

    void a_driver_that_will_not_end_is_killed_after_the_grace()
    {
        QTemporaryDir pid_dir;
        QVERIFY(pid_dir.isValid());
        DriverProcess driver(vorn::test::fake_driver_binary().toStdString(),
                             driver_arguments(pid_dir.path(), {"--ignore-stop"}));
        QVERIFY(driver.wait_for_output([](const std::string &out) { return out.find(READY_LINE) != std::string::npos; },
                                       20s));
        const std::vector<long long> ids = wait_for_ids(pid_dir.path());
        QCOMPARE(ids.size(), std::size_t(CHILDREN + 1));
        driver.stop(300ms);
        QTRY_VERIFY_WITH_TIMEOUT(all_ended(ids), 5000);
    }

    // Windows refuses at once; on Linux and macOS the keeper's child cannot execute it, says so in
    // the output and ends it, so the wait for the driver's line ends at once as well.
    void a_program_that_cannot_start_is_refused()
    {
        QTemporaryDir folder;
        const std::string missing = QString(folder.path() + QStringLiteral("/no-such-driver")).toStdString();
        try
        {
            DriverProcess driver(missing, {});
            QElapsedTimer took;
            took.start();
            QVERIFY(!driver.wait_for_output(
                [](const std::string &out) { return out.find(READY_LINE) != std::string::npos; }, 20s));
            QVERIFY(took.elapsed() < 10000);
            QVERIFY(QString::fromStdString(driver.output()).contains(QStringLiteral("could not be executed")));
        }
        catch (const std::runtime_error &)
        {}
    }

    void the_killed_owner_takes_the_tree_with_it()
    {
        QTemporaryDir pid_dir;
        QVERIFY(pid_dir.isValid());
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(QCoreApplication::applicationFilePath(),
                    {QString::fromUtf8(HOLD_DRIVER), QDir::toNativeSeparators(pid_dir.path())});
        QVERIFY(owner.waitForStarted());
        QByteArray line;
        while (!line.startsWith("READY") && owner.waitForReadyRead(30000))
            while (owner.canReadLine() && !line.startsWith("READY"))
                line = owner.readLine().trimmed();
        QVERIFY2(line.startsWith("READY"), "the owner did not start its driver");
        const std::vector<long long> ids = wait_for_ids(pid_dir.path());
        QCOMPARE(ids.size(), std::size_t(CHILDREN + 1));
        QVERIFY(!all_ended(ids));

        owner.kill(); // SIGKILL, or TerminateProcess: nothing of the owner runs after this
        QVERIFY(owner.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(all_ended(ids), 10000);
    }
};

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], HOLD_DRIVER) == 0)
        return hold_driver(argv[2]);
    QCoreApplication app(argc, argv);
    TestDriverProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_driver_process.moc"
