#include "bootstrap/app.h"

#include "app/login/login_plugin.h"
#include "build_info.h"
#include "platform/app_paths.h"
#include "support/marketplace_fixture.h"
#include "support/process_tree.h"
#include "support/shop_records.h"
#include "support/test_paths.h"
#include "ui/search_results_view.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace
{
// Captures level, logger and message: a line that goes on with "[INFO] [vorn.main:42] text" after
// its time stamp gives "INFO", "vorn.main" and "text". Lines without this head, such as the later
// lines of a multi-line message, do not match and are dropped by the readers below.
const QRegularExpression LINE_FORMAT(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )"
                                                    R"(\[([A-Z]+)\] \[([^\[\]:]+):\d+\] (.*)$)"));

// The time stamp and the source line number are matched but not kept, since they differ between
// runs.
struct Record
{
    QString level;
    QString logger;
    QString message;
};

// The banner line expected from the program. Without a version the whole text is fixed, build time
// included; build_time is used only together with a version.
QString version_line()
{
    const QString version = QString::fromUtf8(vorn::build_info::version);
    if (version.isEmpty())
        return QStringLiteral("VORN 버전: 0.0.0-dev (빌드 시각: unknown)");
    return QStringLiteral("VORN 버전: %1 (빌드 시각: %2)")
        .arg(version, QString::fromUtf8(vorn::build_info::build_time));
}

// A copy of the program in a folder of its own, laid out as the build tree lays it out:
// <root>/bin/vorn with the .env file in <root>, and a private home folder.
class ProgramCopy final
{
public:
    ProgramCopy()
    {
        // Resolves symbolic links, since the tests compare paths built from this root with the
        // paths the program logs about itself.
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        QDir().mkpath(m_root + QStringLiteral("/bin"));
        QDir().mkpath(home());
        // QFile::copy() takes the permissions along, so the copy can be executed. A failure here
        // aborts the whole test run, not just one test.
        if (!QFile::copy(vorn::test::vorn_binary(), executable()))
            qFatal("cannot copy the program");
    }

    QString root() const { return m_root; }
    QString executable() const { return m_root + QStringLiteral("/bin/vorn"); }
    QString home() const { return m_root + QStringLiteral("/home"); }
    QString dotenv() const { return m_root + QStringLiteral("/.env"); }

    // Starts the copy offscreen, with the private home as its HOME.
    bool start(QProcess &process) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program keeps its .vorn data folder under HOME, so logs, settings and queue of this
        // run stay inside the copy.
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(executable(), {});
        return process.waitForStarted();
    }

    void write_dotenv(const QByteArray &content) const
    {
        QFile file(dotenv());
        // A short write counts as a failure too.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write .env");
    }

    // Every record of the run's session log file so far.
    QList<Record> records() const
    {
        const QDir logs(home() + QStringLiteral("/.vorn/logs"));
        const QStringList files = logs.entryList({QStringLiteral("session_*.txt")}, QDir::Files);
        // Empty until exactly one session log exists, which callers that poll take as "not yet".
        // It is empty again once a second run adds its own log, so tests with two runs use
        // session_messages() instead.
        if (files.size() != 1)
            return {};
        QFile file(logs.filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<Record> result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        {
            const QRegularExpressionMatch match = LINE_FORMAT.match(line);
            if (match.hasMatch())
                result.append({match.captured(1), match.captured(2), match.captured(3)});
        }
        return result;
    }

    // Compares the whole message, not a part of it. The file is read afresh on each call, which
    // lets QTRY_VERIFY_WITH_TIMEOUT poll this while the program is still writing.
    bool logged(const QString &message) const
    {
        const QList<Record> all = records();
        return std::any_of(all.begin(), all.end(), [&](const Record &r) { return r.message == message; });
    }

private:
    // Deletes the folder when the copy goes. The tests declare the copy before their QProcess, so
    // the process is destroyed first and the folder after it.
    QTemporaryDir m_dir;
    QString m_root;
};

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// A file that cannot be opened reads as empty, the same as an empty one.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of all the session logs in this home, whichever run wrote them.
QStringList session_messages(const QString &home)
{
    // Accepts any number of logs, unlike records(), and gives an empty list when the folder does
    // not exist.
    const QDir logs(home + QStringLiteral("/.vorn/logs"));
    QStringList messages;
    for (const QString &name : logs.entryList({QStringLiteral("session_*.txt")}, QDir::Files))
        for (const QString &line : QString::fromUtf8(read_file(logs.filePath(name))).split(QLatin1Char('\n')))
        {
            const QRegularExpressionMatch match = LINE_FORMAT.match(line);
            if (match.hasMatch())
                messages << match.captured(3);
        }
    return messages;
}

// How many lines of all the session logs in the copy's home carry this message.
int count_in_all_sessions(const ProgramCopy &program, const QString &message)
{
    // Counts list entries equal to the message; a line that merely contains it is not counted.
    return static_cast<int>(session_messages(program.home()).count(message));
}

bool logged_in_any_session(const ProgramCopy &program, const QString &message)
{
    return count_in_all_sessions(program, message) > 0;
}

// Used on both sides of the shutdown test: the parent registers this account with the fixture, and
// the child logs in with it.
const std::string SELLER_EMAIL = "seller@vorn.test";
const std::string SELLER_PASSWORD = "pass-1234";
const char *const SCENARIO_VARIABLE = "VORN_SHUTDOWN_SCENARIO";

// The program brought into one state of a shutdown scenario: start-up as main() runs it, then the
// controller driven as the window's buttons drive it. "READY" on standard output says the state is
// reached; the event loop then runs until the parent ends it.
int run_shutdown_scenario(const QByteArray &scenario, int &argc, char **argv)
{
    vorn::Application app = vorn::create_application(argc, argv);
    app.main_window->show();
    vorn::MainController &controller = *app.controller;
    vorn::BrowserManager &browser = *app.browser;
    auto &login = app.plugins->login();
    const auto log_in = [&] {
        controller.start_credential_login(QString::fromStdString(SELLER_EMAIL),
                                          QString::fromStdString(SELLER_PASSWORD));
    };
    const auto queue_one_item = [&] {
        controller.add_to_queue(vorn::test::queue_request("1001", "Nike Dunk Low", {{"260", 1, nullptr}}));
    };
    const auto item_status = [&] {
        const vorn::QueueSnapshot items = controller.get_queue_manager().items();
        return items.empty() ? std::string() : items.front().status_text();
    };

    // Steps of the scenario, each a condition to wait for and what to do once it holds.
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps;
    const auto ready = [] {
        std::fputs("READY\n", stdout);
        std::fflush(stdout);
    };
    QTimer keep_adding;
    // A moment more once the state is reached, so that the worker is well inside what it waits for.
    std::chrono::milliseconds settle(500);
    if (scenario == "idle")
    {
        // A change every 100 ms keeps restarting the queue's 300 ms save delay: only shutdown can write it.
        QObject::connect(&keep_adding, &QTimer::timeout, queue_one_item);
        steps.push_back({[] { return true; }, [&keep_adding] { keep_adding.start(100); }});
    }
    else if (scenario == "login")
    {
        steps.push_back({[] { return true; }, log_in});
        steps.push_back({[&] { return browser.has_driver() && login.is_logging_in(); }, [] {}});
    }
    else if (scenario == "browser start")
    {
        // The login's browser start has its chromedriver and Chrome on its way up, not yet answering.
        steps.push_back({[] { return true; }, log_in});
        steps.push_back({[&] {
                             const auto below = vorn::test::descendants();
                             const auto chrome = [](const vorn::test::ProcessInfo &process) {
                                 return process.name.starts_with("chrom") && process.name != "chromedriver";
                             };
                             return !browser.has_driver() && !vorn::test::pids_named(below, "chromedriver").empty() &&
                                    std::any_of(below.begin(), below.end(), chrome);
                         },
                         [] {}});
        settle = std::chrono::milliseconds(0); // at once: Chrome is up within a second or two
    }
    else if (scenario == "search")
    {
        steps.push_back({[] { return true; }, [&] { controller.search_product(QStringLiteral("Dunk")); }});
        steps.push_back({[&] { return browser.has_driver(); }, [] {}});
    }
    else if (scenario == "detail")
    {
        steps.push_back({[] { return true; }, [&] { controller.fetch_product_detail_async(QStringLiteral("1001")); }});
        steps.push_back({[&] { return browser.has_driver() && controller.is_fetching_detail(); }, [] {}});
    }
    else if (scenario == "showcase")
    {
        // For the README's pictures: logged in to the demo shop, a search shown, two requests queued.
        if (qEnvironmentVariableIsSet("VORN_SHOWCASE_DARK"))
        {
            QApplication::setStyle(QStringLiteral("Fusion"));
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
            dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
            dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
            dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
            dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
            dark.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
            dark.setColor(QPalette::HighlightedText, Qt::white);
            dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
            dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
            dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
            QApplication::setPalette(dark);
        }
        const auto demo_login = [&] {
            controller.start_credential_login(QStringLiteral("demo@vorn.test"), QStringLiteral("demo-pass-1234"));
        };
        const auto demo_items = [&] {
            controller.add_to_queue(vorn::test::queue_request("112233", "나이키 덩크 로우 레트로 블랙",
                                                              {{"260", 2, nullptr}, {"270", 1, nullptr}}));
            controller.add_to_queue(
                vorn::test::queue_request("556677", "조던 1 레트로 하이 OG 시카고", {{"280", 1, nullptr}}));
            controller.search_product(QStringLiteral("나이키"));
        };
        steps.push_back({[] { return true; }, demo_login});
        steps.push_back({[&] { return controller.is_logged_in(); }, demo_items});
        steps.push_back(
            {[&] { return app.main_window->findChild<vorn::SearchResultsView *>()->card_count() > 2; }, [] {}});
        // Pictures arrive a moment after the cards.
        steps.push_back({[] { return true; }, [] { QTest::qWait(1500); }});
    }
    else // "macro step", "macro cooldown"
    {
        steps.push_back({[] { return true; }, log_in});
        steps.push_back({[&] { return controller.is_logged_in(); },
                         [&] {
                             queue_one_item();
                             controller.start_macro();
                         }});
        if (scenario == "macro step")
            steps.push_back({[&] { return controller.is_macro_running(); }, [] {}});
        else
            steps.push_back({[&] { return item_status() == "완료"; }, [] {}});
    }

    std::size_t next = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        while (next < steps.size() && steps[next].first())
            steps[next++].second();
        if (next == steps.size())
        {
            poll.stop();
            QTimer::singleShot(settle, ready);
        }
    });
    poll.start(50);
    return vorn::leave_application(app, QApplication::exec());
}

// Reads the child's standard output until it says READY.
bool wait_for_ready(QProcess &process, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // Also stops when the child exits early, so a crash does not cost the full timeout.
    while (timer.elapsed() < timeout_ms && process.state() == QProcess::Running)
    {
        process.waitForReadyRead(200);
        // Collected across reads, because the word may arrive in pieces such as "REA" and "DY".
        output += process.readAllStandardOutput();
        if (output.contains("READY"))
            return true;
    }
    return false;
}
} // namespace

// Qt Test runs the slots in the order of their declaration. The tests that use m_app come first,
// and closing the window is the last of them; those after it work on child processes and need from
// m_app just the Qt application it brought up.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Cleared before start-up reads it, because the variable overrides the configured value
        // and the configuration test expects the default. Child processes inherit the cleared
        // environment as well.
        qunsetenv("KREAM_HEADLESS");
        m_app.emplace(vorn::create_application(m_argc, m_argv));
    }

    void cleanupTestCase()
    {
        // Window and configuration go before the application that they belong to.
        m_app.reset();
    }

    void qt_own_texts_are_korean()
    {
        // What a seller meets in the size dialog and the close question.
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("확인"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("취소"));
        QMessageBox question;
        question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.button(QMessageBox::Yes)->text(), QStringLiteral("예(&Y)"));
    }

    void start_up_builds_the_configuration()
    {
        QVERIFY(m_app->config);
        QCOMPARE(m_app->config->cfg->get("Browser", "headless"), QStringLiteral("yes"));
        // The 100 is merely the fallback for a missing entry, so reading 50 shows that start-up
        // filled the value in.
        QCOMPARE(m_app->config->cfg->get_int("Search", "limit", 100), 50);
    }

    // Off by default, start-up sends nothing to the site: no browser starts. The seller's choice goes to
    // settings.ini in the data folder.
    void sign_in_at_start_is_off_and_its_choice_is_kept_in_the_data_folder()
    {
        QCOMPARE(m_app->config->cfg->get("Startup", "auto_login"), QStringLiteral("no"));
        QVERIFY(!m_app->controller->auto_login_at_start());
        // Start-up's deferred call has run by now.
        QTest::qWait(200);
        QVERIFY(!m_app->browser->has_driver());

        // The setter must write through at once, as the file is read right after it with no event
        // loop in between.
        m_app->controller->set_auto_login_at_start(true);
        QFile settings(vorn::paths::SETTINGS_FILE());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains("auto_login = yes"));
        // Switched back, so the choice does not stay in the settings file and upset the check for
        // "no" above on a later run.
        m_app->controller->set_auto_login_at_start(false);
    }

    void closing_the_main_window_ends_the_event_loop_with_status_0()
    {
        QWidget *window = m_app->main_window.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Deferred, so that the close happens inside exec() and it is the running loop that has to
        // end.
        QTimer::singleShot(0, window, [window] { window->close(); });
        // Should the loop not end by itself, end it with a status the test rejects.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(30000);

        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
    }

    void start_banner_data()
    {
        QTest::addColumn<QByteArray>("dotenv"); // null: no .env file
        QTest::addColumn<QString>("env_headless");
        QTest::addColumn<QString>("env_console");
        QTest::addColumn<QString>("headless_applied"); // null: no override logged
        QTest::addColumn<bool>("main_on_stderr");

        // A null string stands for "not set". It differs from an empty one, which is why
        // start_banner() asks isNull() and not isEmpty().
        const QString unset;
        QTest::newRow("no .env") << QByteArray() << unset << unset << unset << false;
        // The override is logged in normalised form: "0" in the file is expected as "no" in the
        // log.
        QTest::newRow(".env applied") << QByteArray("KREAM_HEADLESS=0\n") << unset << unset << QStringLiteral("no")
                                      << false;
        QTest::newRow("environment wins over .env") << QByteArray("# local settings\nKREAM_HEADLESS=0\n")
                                                    << QStringLiteral("yes") << unset << QStringLiteral("yes") << false;
        QTest::newRow("console log from the environment")
            << QByteArray() << unset << QStringLiteral("1") << unset << true;
        QTest::newRow("console log only in .env")
            << QByteArray("KREAM_CONSOLE_LOG=1\n") << unset << unset << unset << false;
    }

    void start_banner()
    {
        QFETCH(QByteArray, dotenv);
        QFETCH(QString, env_headless);
        QFETCH(QString, env_console);
        QFETCH(QString, headless_applied);
        QFETCH(bool, main_on_stderr);

        const ProgramCopy program;
        if (!dotenv.isNull())
            program.write_dotenv(dotenv);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables are removed first, so the row alone decides what the child sees, whatever
        // the shell running the tests has set.
        env.remove(QStringLiteral("KREAM_HEADLESS"));
        env.remove(QStringLiteral("KREAM_CONSOLE_LOG"));
        env.insert(QStringLiteral("HOME"), program.home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!env_headless.isNull())
            env.insert(QStringLiteral("KREAM_HEADLESS"), env_headless);
        if (!env_console.isNull())
            env.insert(QStringLiteral("KREAM_CONSOLE_LOG"), env_console);

        // Started by hand rather than with ProgramCopy::start(), which puts its own environment in
        // place and would drop the row's variables.
        QProcess process;
        process.setProcessEnvironment(env);
        // The banner logs the working directory, so it has to be a known one.
        process.setWorkingDirectory(program.root());
        process.start(program.executable(), {});
        QVERIFY(process.waitForStarted());
        // The configuration is built after the banner; its first line means the banner is complete.
        QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("기본 설정 채우기 (in-memory).")), 60000);
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        if (!process.waitForFinished(10000))
        {
            process.kill();
            process.waitForFinished();
        }

        // Read after the process has ended, when the log no longer grows.
        const QList<Record> records = program.records();
        QStringList main_lines;
        for (const Record &record : records)
        {
            if (record.logger == QLatin1String("vorn.main"))
                main_lines << QStringLiteral("[%1] %2").arg(record.level, record.message);
        }
        // A missing .env file is a warning and not an error: the rest of the banner must follow
        // all the same.
        const QString dotenv_line =
            dotenv.isNull() ? QStringLiteral("[WARNING] .env 파일을 찾을 수 없습니다: ") + shown(program.dotenv())
                            : QStringLiteral("[INFO] .env 파일 로드 완료: ") + shown(program.dotenv());
        // The sixth line is compared with itself, because its text depends on the machine; here it
        // only has to exist. With five lines, mid() gives five entries against six and the
        // comparison fails. Its content is checked separately below.
        QCOMPARE(
            main_lines.mid(0, 6),
            QStringList({dotenv_line, QStringLiteral("[INFO] KREAM 인벤토리 애플리케이션 시작 중..."),
                         QStringLiteral("[INFO] ") + version_line(),
                         QStringLiteral("[INFO] ") + shown(program.executable()),
                         QStringLiteral("[INFO] 현재 작업 디렉토리: ") + shown(program.root()), main_lines.value(5)}));
        QVERIFY2(main_lines.value(5).startsWith(QStringLiteral("[INFO] 시스템 경로: ")),
                 qPrintable(main_lines.value(5)));
        QVERIFY2(main_lines.value(5).contains(shown(program.root() + QStringLiteral("/bin"))),
                 qPrintable(main_lines.value(5)));

        QStringList overrides;
        for (const Record &record : records)
        {
            if (record.message.startsWith(QStringLiteral("환경변수 KREAM_HEADLESS 적용: ")))
                overrides << record.message;
        }
        // Expects either no override line or exactly one, so an override applied twice would fail
        // as well.
        QCOMPARE(overrides, headless_applied.isNull()
                                ? QStringList()
                                : QStringList({QStringLiteral("환경변수 KREAM_HEADLESS 적용: ") + headless_applied}));

        // The console is decided before .env is read, for every logger of the run: .env cannot add it.
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QStringList main_on_console = err.split(QLatin1Char('\n')).filter(QStringLiteral("[vorn.main:"));
        // All or nothing: with the console on, each vorn.main line of the file must also be on
        // standard error.
        QCOMPARE(main_on_console.size(), main_on_stderr ? main_lines.size() : 0);
        // The text "] [vorn." is the joint between level and logger in a log line, so this covers
        // all vorn loggers and not just vorn.main.
        if (!main_on_stderr)
            QVERIFY2(!err.contains(QStringLiteral("] [vorn.")), qPrintable(err));
    }

    void the_program_ends_on_a_termination_signal()
    {
        const ProgramCopy program;
        QProcess process;
        QVERIFY(program.start(process));
        QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("기본 설정 채우기 (in-memory).")), 60000);
        // The awaited line is written while the configuration is being built; the pause lets
        // start-up go on from there before the signal arrives.
        QTest::qWait(500);

        QElapsedTimer timer;
        timer.start();
        process.terminate();
        QVERIFY(process.waitForFinished(3000));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // A process killed by the signal itself would be reported as CrashExit, so NormalExit
        // shows that the program handled it and left on its own.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(program.logged(QStringLiteral("VORN 종료 절차를 시작합니다.")));
    }

    void a_second_program_on_the_same_data_folder_refuses_to_start()
    {
        const ProgramCopy program;
        const QString queue_path = program.home() + QStringLiteral("/.vorn/session/storage/queue.json");
        QVERIFY(QDir().mkpath(QFileInfo(queue_path).path()));
        {
            // The inner scope closes the file, and so flushes it, before the first program starts
            // and reads it.
            QFile queue(queue_path);
            QVERIFY(queue.open(QIODevice::WriteOnly));
            queue.write(
                R"({"version": 1, "items": [{"id": "1001", "size": "260", "quantity": 2, "name": "Nike Dunk Low",
                "queue_uid": "uid-1", "status": "대기"}]})");
        }
        QProcess first;
        QVERIFY(program.start(first));
        QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("기본 설정 채우기 (in-memory).")), 60000);
        QTest::qWait(1500); // the queue loaded, and a new second for the next session log's name
        // Taken after the first program has had time to load the file, so that the later
        // comparison is about what happens while the second one runs.
        const QByteArray queue_before = read_file(queue_path);

        QProcess second;
        QVERIFY(program.start(second));
        // The message must name the process that holds the folder, hence the first one's PID and
        // the shared data folder.
        const QString refusal =
            QStringLiteral("VORN이 이미 실행 중입니다 (PID %1): %2")
                .arg(QString::number(first.processId()), shown(program.home() + QStringLiteral("/.vorn")));
        // The second one now shows its message box to the seller and goes no further.
        QTRY_VERIFY_WITH_TIMEOUT(logged_in_any_session(program, refusal), 60000);
        QTest::qWait(1000);
        QCOMPARE(second.state(), QProcess::Running);
        second.kill();
        QVERIFY(second.waitForFinished());
        // Two session logs exist by now, so the count has to run over both. One line in total
        // means that the second program stopped before it built a configuration.
        QCOMPARE(count_in_all_sessions(program, QStringLiteral("기본 설정 채우기 (in-memory).")), 1);
        QCOMPARE(read_file(queue_path), queue_before);

        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(3000));
        QCOMPARE(first.exitCode(), 0);
        // The first program still has the item and has not lost it while shutting down beside a
        // refused rival.
        QVERIFY(read_file(queue_path).contains("uid-1"));
    }

    // The scenario text must match one of the names tested in run_shutdown_scenario(); an unknown
    // name would silently fall into its last branch and run as a macro scenario. An empty QString
    // in a column means that there is nothing to hold back or to check there.
    void shutdown_from_any_state_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("never_rendered"); // the page the browser is kept waiting on
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QString>("final_status"); // of the queued item, in the written queue file
        QTest::addColumn<QString>("logged");       // a text a line of the run's log must hold
        QTest::newRow("idle, queue save pending")
            << QByteArray("idle") << QString() << false << QStringLiteral("대기") << QString();
        QTest::newRow("browser starting") << QByteArray("browser start") << QString() << true << QString()
                                          << QStringLiteral("브라우저가 닫혔습니다 (VORN 종료 중).");
        QTest::newRow("login running") << QByteArray("login") << QStringLiteral("/login") << true << QString()
                                       << QString();
        QTest::newRow("search running") << QByteArray("search") << QStringLiteral("/search") << true << QString()
                                        << QString();
        QTest::newRow("detail loading") << QByteArray("detail") << QStringLiteral("/products") << true << QString()
                                        << QString();
        // An item interrupted in the middle of its step must be written as "중단", not left as
        // running.
        QTest::newRow("macro in a step") << QByteArray("macro step") << QStringLiteral("/inventory") << true
                                         << QStringLiteral("중단") << QString();
        // No page is held back here, since the item has to complete before the wait begins; its
        // finished status must survive the shutdown.
        QTest::newRow("macro in a cooldown")
            << QByteArray("macro cooldown") << QString() << true << QStringLiteral("완료") << QString();
    }

    void shutdown_from_any_state()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, never_rendered);
        QFETCH(bool, browser);
        QFETCH(QString, final_status);
        QFETCH(QString, logged);

        vorn::test::MarketplaceFixture market;
        QVERIFY2(market.start(), qPrintable(market.error()));
        market.set_accounts({{SELLER_EMAIL, SELLER_PASSWORD}});
        // The product and size are the ones the child queues and opens: id 1001, size 260.
        market.set_catalogue(vorn::Json::array({vorn::Json{{"id", "1001"},
                                                           {"brand", "Nike"},
                                                           {"name", "Nike Dunk Low"},
                                                           {"price", "129,000원"},
                                                           {"sizes", {"250", "260", "270"}}}}));
        // Set before the child starts, so that its first visit to the page already hangs.
        if (!never_rendered.isEmpty())
            market.set_never_render(never_rendered.toStdString(), true);

        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KREAM_HEADLESS"), QStringLiteral("1"));
        // Points the child at the local fixture instead of the real site.
        env.insert(QStringLiteral("KREAM_SITE_ORIGIN"), QString::fromStdString(market.origin()));
        env.insert(QString::fromLatin1(SCENARIO_VARIABLE), QString::fromLatin1(scenario));
        QProcess process;
        process.setProcessEnvironment(env);
        // Runs this test executable again, without arguments; the scenario variable set above is
        // what makes main() act as the program.
        process.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(process.waitForStarted());
        const bool ready = wait_for_ready(process, 120000);
        // Ended before the check below, because a failing QVERIFY2 returns from the function at
        // once.
        if (!ready)
        {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ready, process.readAllStandardError().right(3000).constData());

        const auto program = static_cast<pid_t>(process.processId());
        // Taken while the program still lives: once it has gone, its orphans get another parent
        // and can no longer be found below it.
        const auto below = vorn::test::descendants(program);
        std::vector<pid_t> helpers;
        // Adds just the PIDs not yet known, as the same processes turn up in snapshot after
        // snapshot.
        const auto note_helpers = [&helpers](const std::vector<vorn::test::ProcessInfo> &processes) {
            for (const auto &child : processes)
                if (std::find(helpers.begin(), helpers.end(), child.pid) == helpers.end())
                    helpers.push_back(child.pid);
        };
        note_helpers(below);
        // Works both ways: the "idle" row also proves that no chromedriver was started.
        QCOMPARE(!vorn::test::pids_named(below, "chromedriver").empty(), browser);

        QElapsedTimer timer;
        timer.start();
        process.terminate();
        // What the program still starts while it ends (a browser start that arrives late) must go too.
        bool ended = false;
        // Waits in slices of 20 ms and takes a new snapshot after each, until the program ends or
        // 3 seconds have passed.
        while (!(ended = process.waitForFinished(20)) && timer.elapsed() < 3000)
            note_helpers(vorn::test::descendants(program));
        // Measured before the forced kill, so that cleaning up does not count towards the time.
        const qint64 took = timer.elapsed();
        qInfo("ended %lld ms after the close", took);
        if (!ended)
        {
            process.kill();
            process.waitForFinished();
        }
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(ended && took < 3000,
                 qPrintable(QStringLiteral("took %1 ms\n").arg(took) + QString::fromUtf8(err.right(6000))));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Qt prints this text when a QThread object is destroyed while its thread still runs, that
        // is, when a worker was not waited for.
        QVERIFY2(!err.contains("QThread: Destroyed while thread"), err.right(3000).constData());
        // Chrome's own helpers may take a moment to notice their parent went.
        QTRY_VERIFY_WITH_TIMEOUT(vorn::test::still_running(helpers).empty(), 2000);
        if (!logged.isEmpty())
        {
            // Searches for a part of a message here, whereas logged() wants the whole of it.
            const QStringList messages = session_messages(home.path());
            QVERIFY2(std::any_of(messages.begin(), messages.end(),
                                 [&logged](const QString &message) { return message.contains(logged); }),
                     qPrintable(messages.join(QLatin1Char('\n'))));
        }

        if (!final_status.isEmpty())
        {
            QFile queue(home.path() + QStringLiteral("/.vorn/session/storage/queue.json"));
            QVERIFY(queue.open(QIODevice::ReadOnly));
            const vorn::Json written = vorn::Json::parse(queue.readAll().toStdString());
            // Takes both layouts, a bare array or an object with "items". A missing "items"
            // becomes an empty array, which the next check rejects.
            const vorn::Json &items = written.is_array() ? written : written.value("items", vorn::Json::array());
            QVERIFY(!items.empty());
            const vorn::Json status = items.at(0).value("status", vorn::Json());
            // An item without a status text counts as "대기", so the "idle" row passes whether or
            // not the file spells the status out.
            QCOMPARE(status.is_string() ? QString::fromStdString(status.get<std::string>()) : QStringLiteral("대기"),
                     final_status);
        }
    }

private:
    // QApplication keeps using argc and argv for its whole life, so they are members and not
    // locals of initTestCase(). Declared before m_app, they also outlive it.
    int m_argc = 1;
    // Four letters and the terminating zero.
    char m_program[5] = "vorn";
    char *m_argv[2] = {m_program, nullptr};
    std::optional<vorn::Application> m_app;
};

// No application here: start-up makes the program's own, as main() does.
int main(int argc, char **argv)
{
    // Unset and empty are the same here: the tests run. Only the parent in
    // shutdown_from_any_state() sets a scenario for its child.
    const QByteArray scenario = qgetenv(SCENARIO_VARIABLE);
    if (!scenario.isEmpty())
        return run_shutdown_scenario(scenario, argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
