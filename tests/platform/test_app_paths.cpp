#include "platform/app_paths.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <stdexcept>

namespace
{
// Child mode: what a test does to the data folder, in a test program started by hand.
int hand_run_child_main()
{
    // Wiping, creating and writing are the steps that would damage a real data folder, so the
    // child does all three before it reports.
    vorn::test::wipe_data_folder();
    vorn::paths::ensure_directories();
    // The name matches the file the parent test puts in its own home: with the wrong root, "[]"
    // would replace "mine".
    QFile queue(vorn::paths::APP_ROOT() + QStringLiteral("/queue.json"));
    if (!queue.open(QIODevice::WriteOnly) || queue.write("[]") != 2)
        return 1;
    // The parent reads this path to learn which folder was really used.
    std::printf("%s\n", qPrintable(vorn::paths::APP_ROOT()));
    return 0;
}

using PathFunction = const QString &(*)();

const QString FOLDERS[] = {QStringLiteral(""),     QStringLiteral("session"), QStringLiteral("session/storage"),
                           QStringLiteral("logs"), QStringLiteral("cache"),   QStringLiteral("cache/thumbnails")};

// Where each system keeps the data folder, below the home folder.
#if defined(Q_OS_WIN)
const QString DATA_FOLDER = QStringLiteral("AppData/Roaming/VORN");
#elif defined(Q_OS_MACOS)
const QString DATA_FOLDER = QStringLiteral("Library/Application Support/VORN");
#else
const QString DATA_FOLDER = QStringLiteral(".vorn");
#endif

QString data_root() { return vorn::test::test_home() + QLatin1Char('/') + DATA_FOLDER; }

// True only when the file opens and its one byte is accepted. The parent folder has to exist,
// since QFile does not create it; an existing file is cut to that byte.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Child mode: the data folder tree of the HOME it was given.
int child_main()
{
    // The exception is turned into text and exit code 3, which the parent can tell from success
    // (0).
    try
    {
        vorn::paths::ensure_directories();
        std::printf("created\n");
        return 0;
    }
    catch (const std::runtime_error &error)
    {
        std::printf("runtime_error: %s\n", error.what());
        return 3;
    }
}
} // namespace

// Lets QVariant hold the function pointer, which addColumn and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(PathFunction)

class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() { vorn::test::wipe_data_folder(); }

    void tree_lies_under_the_home_folder_data()
    {
        QTest::addColumn<PathFunction>("function");
        QTest::addColumn<QString>("relative");

        // The rows store the function, not its result, so the path is asked for inside the test
        // itself.
        QTest::newRow("APP_ROOT") << &vorn::paths::APP_ROOT << QString();
        QTest::newRow("SESSION_DIR") << &vorn::paths::SESSION_DIR << QStringLiteral("/session");
        QTest::newRow("STORAGE_DIR") << &vorn::paths::STORAGE_DIR << QStringLiteral("/session/storage");
        QTest::newRow("LOG_DIR") << &vorn::paths::LOG_DIR << QStringLiteral("/logs");
        QTest::newRow("CACHE_DIR") << &vorn::paths::CACHE_DIR << QStringLiteral("/cache");
        QTest::newRow("THUMBNAIL_CACHE_DIR")
            << &vorn::paths::THUMBNAIL_CACHE_DIR << QStringLiteral("/cache/thumbnails");
        QTest::newRow("UPDATE_STATE_FILE") << &vorn::paths::UPDATE_STATE_FILE << QStringLiteral("/update_state.json");
        QTest::newRow("SESSION_STATE_FILE")
            << &vorn::paths::SESSION_STATE_FILE << QStringLiteral("/session/session.json");
        QTest::newRow("USER_AGENT_FILE") << &vorn::paths::USER_AGENT_FILE << QStringLiteral("/session/user_agent.txt");
        QTest::newRow("WEB_CONFIG_FILE") << &vorn::paths::WEB_CONFIG_FILE << QStringLiteral("/session/web_config.json");
        QTest::newRow("QUEUE_STATE_FILE")
            << &vorn::paths::QUEUE_STATE_FILE << QStringLiteral("/session/storage/queue.json");
    }

    void tree_lies_under_the_home_folder()
    {
        QFETCH(PathFunction, function);
        QFETCH(QString, relative);
        QCOMPARE(vorn::paths::get_base_dir(), data_root());
        QCOMPARE(function(), data_root() + relative);
    }

    void ensure_directories_creates_every_folder_and_no_file()
    {
        vorn::paths::ensure_directories();

        for (const QString &folder : FOLDERS)
            QVERIFY2(QFileInfo(data_root() + QLatin1Char('/') + folder).isDir(), qPrintable(folder));
        // Hidden and System are included so that a dot file or a broken link in the root counts as
        // a stray file too.
        QDir root(data_root());
        QCOMPARE(root.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(!QFileInfo::exists(vorn::paths::QUEUE_STATE_FILE()));
    }

    void ensure_directories_again_changes_nothing()
    {
        vorn::paths::ensure_directories();
        const QString queue = vorn::paths::QUEUE_STATE_FILE();
        const QString picture = vorn::paths::THUMBNAIL_CACHE_DIR() + QStringLiteral("/abc.png");
        QVERIFY(touch(queue));
        QVERIFY(touch(picture));

        vorn::paths::ensure_directories();
        vorn::paths::ensure_directories();

        QVERIFY(QFileInfo(queue).isFile());
        QVERIFY(QFileInfo(picture).isFile());
        // The exact list is compared, so an extra entry in the folder fails as surely as a lost
        // queue file.
        QCOMPARE(QDir(vorn::paths::STORAGE_DIR()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({QStringLiteral("queue.json")}));
    }

    void deleted_cache_is_recreated_by_one_call()
    {
        vorn::paths::ensure_directories();
        QVERIFY(touch(vorn::paths::QUEUE_STATE_FILE()));
        // Takes the thumbnail folder with it, so one call has to rebuild two levels while the
        // queue under session stays.
        QVERIFY(QDir(vorn::paths::CACHE_DIR()).removeRecursively());

        vorn::paths::ensure_directories();

        QVERIFY(QFileInfo(vorn::paths::CACHE_DIR()).isDir());
        QVERIFY(QFileInfo(vorn::paths::THUMBNAIL_CACHE_DIR()).isDir());
        QVERIFY(QFileInfo(vorn::paths::QUEUE_STATE_FILE()).isFile());
    }

    void a_file_in_place_of_a_folder_raises()
    {
        // The root must be made by hand here: init wiped it, and touch cannot create the file
        // without it.
        QVERIFY(QDir().mkpath(data_root()));
        QVERIFY(touch(vorn::paths::CACHE_DIR()));

        // The macro checks only the type of the exception. The call is repeated below to read its
        // message, which has to name the blocked path.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, vorn::paths::ensure_directories());
        try
        {
            vorn::paths::ensure_directories();
        }
        catch (const std::runtime_error &error)
        {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(vorn::paths::CACHE_DIR())),
                     error.what());
        }
        // The folders before the failing one were made.
        QVERIFY(QFileInfo(vorn::paths::STORAGE_DIR()).isDir());
        // The obstacle is left as it was, not deleted to make room for the folder.
        QVERIFY(QFileInfo(vorn::paths::CACHE_DIR()).isFile());
    }

    void a_home_that_is_a_file_raises()
    {
        // Permissions do not stop root, so the home folder is made impossible instead: a plain file.
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(touch(home));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME names the home on Linux and macOS, VORN_TEST_HOME on Windows (tests/support/own_home.cpp).
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("VORN_TEST_HOME"), home);
        env.insert(QStringLiteral("VORN_APP_PATHS_CHILD"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));

        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 3);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(out.startsWith(QStringLiteral("runtime_error: ")), qPrintable(out));
        QVERIFY2(out.contains(QDir::toNativeSeparators(home + QLatin1Char('/') + DATA_FOLDER)), qPrintable(out));
    }

    // A test program started by hand, outside CTest, never touches the data folder of the home it
    // was started in: it would wipe the developer's own queue and session.
    void a_test_started_by_hand_keeps_out_of_the_real_home()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VORN_TEST_HOME"));
        env.insert(QStringLiteral("VORN_HAND_RUN_CHILD"), QStringLiteral("1"));
#if defined(Q_OS_WIN)
        // The developer's home is the account's profile, which no variable moves: the child must keep
        // out of its data folder, which this test leaves alone as well.
        const QString developer_data = QDir::homePath() + QLatin1Char('/') + DATA_FOLDER;
        const bool existed = QFileInfo::exists(developer_data);
        const QString kept_out_of = developer_data;
#else
        QTemporaryDir developer_home;
        QVERIFY(developer_home.isValid());
        const QString queue_file = developer_home.filePath(DATA_FOLDER + QStringLiteral("/queue.json"));
        QVERIFY(QDir().mkpath(QFileInfo(queue_file).absolutePath()));
        QFile mine(queue_file);
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        mine.close();
        env.insert(QStringLiteral("HOME"), developer_home.path());
        const QString kept_out_of = developer_home.path();
#endif
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

#if defined(Q_OS_WIN)
        QCOMPARE(QFileInfo::exists(developer_data), existed);
#else
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
#endif
        const QString used = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        QVERIFY2(!used.isEmpty() && !used.startsWith(kept_out_of), qPrintable(used));
        QVERIFY2(!QFileInfo::exists(used), "the throw-away home outlived the test program");
    }
};

int main(int argc, char **argv)
{
    // The child modes return before a QCoreApplication exists and before any test runs. Being set
    // is enough, whatever the value, and this variable wins if both are present.
    if (qEnvironmentVariableIsSet("VORN_APP_PATHS_CHILD"))
        return child_main();
    if (qEnvironmentVariableIsSet("VORN_HAND_RUN_CHILD"))
        return hand_run_child_main();
    QCoreApplication app(argc, argv);
    TestAppPaths test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_paths.moc"
