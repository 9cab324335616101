/*
 * Checks how BrowserManager starts, shares, replaces and closes its one WebDriver session. Most
 * tests hand it a factory that launches nothing and returns a session nobody answers, so
 * arguments, log lines and failure paths are checked without a browser; the last four start real
 * Chrome and look for its processes in /proc. Settings come from an IniConfig and two environment
 * variables, which init() brings to a known state before each test. Many log messages are compared
 * word for word, so changing one in the manager means changing it here.
 */
#include "browser/browser_manager.h"
#include "browser/webdriver_errors.h"
#include "platform/config.h"
#include "platform/logger.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stop_token>

#include <csignal>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace vorn;
using Arguments = std::vector<std::string>;

namespace
{
// Unlike any real browser's string, so reading it back from navigator.userAgent proves that the
// configured value arrived.
const std::string USER_AGENT = "Mozilla/5.0 (X11; Linux x86_64) VornTest/1.0";

const Arguments HEADLESS_ARGUMENTS = {"--headless=new", "--disable-gpu", "--window-size=1920,1080",
                                      "--start-maximized"};
const Arguments COMMON_ARGUMENTS = {"--no-sandbox", "--disable-dev-shm-usage",
                                    "--disable-blink-features=AutomationControlled"};

// This machine runs the tests as root without a network: keep Chrome from reaching out.
const std::vector<std::string> &MACHINE_ARGUMENTS = vorn::test::MACHINE_CHROME_ARGUMENTS;

// Compared in full with what() of the exception that get_driver() throws after a failed start.
const char *const START_FAILED =
    "Chrome WebDriver를 초기화할 수 없습니다. Chrome 브라우저가 설치되어 있는지 확인하세요.";

// Builds the list in the order the manager must produce, since the vectors are compared element by
// element: user agent, then the headless block or the port, then the common switches. A port given
// together with headless is dropped. For example (false, "", 9222) yields
// --remote-debugging-port=9222 followed by the three common switches.
Arguments expected_arguments(bool headless, const std::string &user_agent, int debugging_port = 0)
{
    Arguments arguments;
    if (!user_agent.empty())
        arguments.push_back("--user-agent=" + user_agent);
    if (headless)
        arguments.insert(arguments.end(), HEADLESS_ARGUMENTS.begin(), HEADLESS_ARGUMENTS.end());
    else if (debugging_port != 0)
        arguments.push_back("--remote-debugging-port=" + std::to_string(debugging_port));
    arguments.insert(arguments.end(), COMMON_ARGUMENTS.begin(), COMMON_ARGUMENTS.end());
    return arguments;
}

// A session object that no driver stands behind: starting it costs nothing, and quitting it fails
// the way a vanished driver does.
std::shared_ptr<webdriver::Session> unreachable_session()
{
    // Nothing is contacted here; the address matters once a command such as quit is sent, which
    // then fails with a WebDriverError.
    return std::make_shared<webdriver::Session>("http://127.0.0.1:1", "no-driver");
}

// Records what each start was asked for.
struct RecordingFactory
{
    // Both values are shared pointers because the factory is handed to the manager as a copy. The
    // copy writes to the same vector and counter that the test reads through its recorder.
    std::shared_ptr<std::vector<Arguments>> starts = std::make_shared<std::vector<Arguments>>();
    std::shared_ptr<int> failures_left = std::make_shared<int>(0);

    BrowserManager::SessionFactory factory() const
    {
        return [starts = starts, failures_left = failures_left](const Arguments &arguments, std::stop_token) {
            // Recorded before the failure check, so a failed start counts as well: with
            // failures_left at 1, one failure and one success leave two entries in starts.
            starts->push_back(arguments);
            if (*failures_left > 0)
            {
                --*failures_left;
                throw webdriver::SessionNotCreatedError("session not created", "no Chrome binary");
            }
            return unreachable_session();
        };
    }
};

struct ProcessInfo
{
    pid_t parent = 0;
    std::string name;
};

// Takes a snapshot of the running processes, keyed by pid. A process that ends between the listing
// and the opening of its stat file is skipped, so the table can be built while browsers are
// shutting down.
std::map<pid_t, ProcessInfo> process_table()
{
    std::map<pid_t, ProcessInfo> table;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
    {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        // Besides the process directories, /proc holds others such as "sys" or "net", which are
        // not numbers.
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const std::string text = stat.readAll().toStdString();
        // The name stands in parentheses and may itself hold blanks or parentheses, hence the
        // first opening and the last closing one. In "42 (a) b) S 7" they are at 3 and 8, which
        // gives the name "a) b", and position 8 + 4 is where the parent's pid 7 begins.
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
            continue;
        // After ") " come the state and the parent's pid.
        const std::string rest = text.substr(close + 4);
        table[pid] = ProcessInfo{static_cast<pid_t>(std::stol(rest)), text.substr(open + 1, close - open - 1)};
    }
    return table;
}

// The arguments a process was started with, separated by blanks.
QByteArray command_line(pid_t pid)
{
    // A process that has ended or cannot be read gives an empty array, in which a search for an
    // argument finds nothing.
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().replace('\0', ' ');
}

// Processes below this test program with the given name (every one when the name is empty).
std::vector<pid_t> descendants(const std::string &name = {})
{
    const auto table = process_table();
    const pid_t self = ::getpid();
    std::vector<pid_t> found;
    for (const auto &[pid, info] : table)
    {
        if (!name.empty() && info.name != name)
            continue;
        // Climbs from parent to parent until it meets this program, reaches pid 1 or 0, or finds a
        // parent missing from the snapshot. With the test at 100, chromedriver at 200 and Chrome
        // at 300, Chrome climbs 200, 100 and is counted. The climb starts at the parent, so the
        // test program never counts itself.
        for (pid_t up = info.parent; up > 1;)
        {
            if (up == self)
            {
                found.push_back(pid);
                break;
            }
            const auto it = table.find(up);
            if (it == table.end())
                break;
            up = it->second.parent;
        }
    }
    return found;
}
} // namespace

class TestBrowserManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = vorn::test::LogCapture::attach("vorn.infrastructure.browser"); }

    // Qt Test calls this before each data row too. The variables are removed because they
    // influence the manager and set_headless() itself writes KREAM_HEADLESS, which would otherwise
    // leak from one test into the next.
    void init()
    {
        qunsetenv("KREAM_HEADLESS");
        qunsetenv("KREAM_REMOTE_DEBUGGING_PORT");
        m_config = std::make_unique<IniConfig>();
        m_config->assign_section(u"Browser", {{QStringLiteral("user_agent"), QString::fromStdString(USER_AGENT)},
                                              {QStringLiteral("headless"), QStringLiteral("yes")}});
        // The capture is attached once for the whole class, so lines of the previous test have to
        // go before exact comparisons make sense.
        m_log->clear();
    }

    void cleanup()
    {
        qunsetenv("KREAM_HEADLESS");
        qunsetenv("KREAM_REMOTE_DEBUGGING_PORT");
    }

    // The last column is the expected mode; the others are the input. An empty headless_key means
    // that the key is not written at all, and env_value counts only when env_set is true.
    void start_arguments_data()
    {
        QTest::addColumn<bool>("env_set");
        QTest::addColumn<QString>("env_value");
        QTest::addColumn<bool>("has_section");
        QTest::addColumn<QString>("headless_key");
        QTest::addColumn<QString>("user_agent");
        QTest::addColumn<bool>("headless");

        const QString ua = QString::fromStdString(USER_AGENT);
        QTest::newRow("headless by configuration") << false << QString() << true << QStringLiteral("yes") << ua << true;
        QTest::newRow("windowed by configuration") << false << QString() << true << QStringLiteral("no") << ua << false;
        QTest::newRow("environment 0 beats configuration yes")
            << true << QStringLiteral("0") << true << QStringLiteral("yes") << ua << false;
        QTest::newRow("environment FALSE")
            << true << QStringLiteral("FALSE") << true << QStringLiteral("yes") << ua << false;
        QTest::newRow("environment No") << true << QStringLiteral("No") << true << QStringLiteral("yes") << ua << false;
        // Not every negative word switches to a window: 0, FALSE and No do in the rows above,
        // while "off" counts as headless and still overrules the configuration's no.
        QTest::newRow("environment off beats configuration no")
            << true << QStringLiteral("off") << true << QStringLiteral("no") << ua << true;
        // A variable that is set but empty differs from one that is not set: it overrules the
        // configuration and means headless.
        QTest::newRow("empty environment value is headless")
            << true << QString() << true << QStringLiteral("no") << ua << true;
        QTest::newRow("empty user agent") << false << QString() << true << QStringLiteral("yes") << QString() << true;
        // Without a key, and in the next row without the section, the manager falls back to
        // headless.
        QTest::newRow("key missing") << false << QString() << true << QString() << ua << true;
        QTest::newRow("section missing") << false << QString() << false << QString() << QString() << true;
    }

    void start_arguments()
    {
        QFETCH(bool, env_set);
        QFETCH(QString, env_value);
        QFETCH(bool, has_section);
        QFETCH(QString, headless_key);
        QFETCH(QString, user_agent);
        QFETCH(bool, headless);

        // A config of its own instead of m_config, because init() has already given that one a
        // Browser section and one row needs it absent.
        IniConfig config;
        if (has_section)
        {
            IniConfig::Section section{{QStringLiteral("user_agent"), user_agent}};
            if (!headless_key.isEmpty())
                section[QStringLiteral("headless")] = headless_key;
            config.assign_section(u"Browser", section);
        }
        if (env_set)
            qputenv("KREAM_HEADLESS", env_value.toUtf8());

        RecordingFactory recorder;
        BrowserManager manager(config, recorder.factory());
        QCOMPARE(manager.is_headless(), headless);
        const auto session = manager.get_driver();
        QVERIFY(session);

        QCOMPARE(recorder.starts->size(), std::size_t(1));
        QCOMPARE(recorder.starts->front(), expected_arguments(headless, user_agent.toStdString()));

        // The whole log is compared, so a missing, additional or reordered line fails the row. A
        // headless start writes four lines, a windowed one three.
        std::vector<std::string> expected_log{std::string("info 브라우저 Headless 상태: ") +
                                              (headless ? "True" : "False")};
        if (headless)
            expected_log.emplace_back("info Headless 모드로 브라우저를 설정합니다.");
        expected_log.emplace_back("info Chrome WebDriver 초기화를 시도합니다...");
        expected_log.emplace_back("info 표준 WebDriver 세션이 시작되었습니다.");
        QCOMPARE(m_log->lines(), expected_log);
    }

    void debugging_port_only_when_asked_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("variable"); // null: KREAM_REMOTE_DEBUGGING_PORT not set
        QTest::addColumn<int>("port");         // 0: no port opened
        QTest::addColumn<bool>("warned");

        QTest::newRow("windowed, not asked") << false << QString() << 0 << false;
        QTest::newRow("windowed, asked for 9222") << false << QStringLiteral("9222") << 9222 << false;
        // Blanks around the number are tolerated; the browser gets 9333 without them.
        QTest::newRow("windowed, asked for another port") << false << QStringLiteral(" 9333 ") << 9333 << false;
        // An empty value is treated like a variable that is not set, so there is no warning,
        // unlike the unusable values that follow.
        QTest::newRow("windowed, empty value") << false << QStringLiteral("") << 0 << false;
        QTest::newRow("windowed, not a number") << false << QStringLiteral("yes") << 0 << true;
        QTest::newRow("windowed, port 0") << false << QStringLiteral("0") << 0 << true;
        // One above 65535, the highest TCP port; out of range means a warning and a start without
        // the port, not a failed start.
        QTest::newRow("windowed, port too large") << false << QStringLiteral("65536") << 0 << true;
        // A headless start ignores the variable silently: neither a port nor a warning.
        QTest::newRow("headless, asked") << true << QStringLiteral("9222") << 0 << false;
    }

    void debugging_port_only_when_asked()
    {
        QFETCH(bool, headless);
        QFETCH(QString, variable);
        QFETCH(int, port);
        QFETCH(bool, warned);

        m_config->set(u"Browser", u"headless", headless ? QStringLiteral("yes") : QStringLiteral("no"));
        if (!variable.isNull())
            qputenv("KREAM_REMOTE_DEBUGGING_PORT", variable.toUtf8());
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        manager.get_driver();

        QCOMPARE(recorder.starts->front(), expected_arguments(headless, USER_AGENT, port));
        // With no port expected this text ends in ": 0", and the count of 0 below then shows that
        // a rejected value was not announced as opened.
        const std::string opened = "info 원격 디버깅 포트 활성화: " + std::to_string(port);
        QCOMPARE(m_log->count(opened), port != 0 ? 1L : 0L);
        const auto lines = m_log->lines();
        // Only the beginning of the warning is matched, so the rest of its wording is free to
        // change.
        QCOMPARE(std::any_of(
                     lines.begin(), lines.end(),
                     [](const std::string &line) { return line.rfind("warning KREAM_REMOTE_DEBUGGING_PORT", 0) == 0; }),
                 warned);
    }

    void machine_arguments_come_last()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory(), MACHINE_ARGUMENTS);
        manager.get_driver();
        // Comparing the complete list pins the position as well: the additional arguments follow
        // the common ones instead of being mixed in.
        Arguments expected = expected_arguments(true, USER_AGENT);
        expected.insert(expected.end(), MACHINE_ARGUMENTS.begin(), MACHINE_ARGUMENTS.end());
        QCOMPARE(recorder.starts->front(), expected);
    }

    void session_is_started_once_and_shared()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        // Asking has_driver() must not start a browser; the single recorded start at the end
        // covers this call too.
        QVERIFY(!manager.has_driver());
        const auto first = manager.get_driver();
        const auto second = manager.get_driver();
        QCOMPARE(first, second);
        QCOMPARE(recorder.starts->size(), std::size_t(1));
    }

    // The new mode has to reach both the configuration and the environment. Since the environment
    // wins over the configuration, writing the configuration alone would have no effect while
    // KREAM_HEADLESS holds an older value.
    void set_headless_applies_from_the_next_start()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        const auto running = manager.get_driver();

        manager.set_headless(false);
        QCOMPARE(m_config->get(u"Browser", u"headless"), QStringLiteral("no"));
        QCOMPARE(qgetenv("KREAM_HEADLESS"), QByteArray("0"));
        QCOMPARE(m_log->count("info 브라우저 모드 설정: headless=False"), 1L);
        QVERIFY(!manager.is_headless());
        // The running browser is left as it is until someone resets it.
        QCOMPARE(manager.get_driver(), running);

        manager.reset_driver();
        QVERIFY(!manager.has_driver());
        // The variable running still keeps the old session alive, so the new one cannot have the
        // same address by chance and the pointer comparison is meaningful.
        QVERIFY(manager.get_driver() != running);
        QCOMPARE(recorder.starts->size(), std::size_t(2));
        QCOMPARE(recorder.starts->back(), expected_arguments(false, USER_AGENT));

        manager.set_headless(true);
        QCOMPARE(m_config->get(u"Browser", u"headless"), QStringLiteral("yes"));
        QCOMPARE(qgetenv("KREAM_HEADLESS"), QByteArray("1"));
        QCOMPARE(m_log->count("info 브라우저 모드 설정: headless=True"), 1L);
    }

    void set_headless_creates_the_section()
    {
        IniConfig config;
        RecordingFactory recorder;
        BrowserManager manager(config, recorder.factory());
        manager.set_headless(false);
        QVERIFY(config.has_section(u"Browser"));
        QCOMPARE(config.get(u"Browser", u"headless"), QStringLiteral("no"));
        // With the variable gone, the answer below can come only from the section that
        // set_headless() has just created.
        qunsetenv("KREAM_HEADLESS");
        QVERIFY(!manager.is_headless());
    }

    // The caller gets a general message fit for the user, while the driver's reason stays attached
    // to the exception and goes to the log. A failed start leaves no session behind, so a later
    // call tries again.
    void start_failure_is_reported_and_retried()
    {
        RecordingFactory recorder;
        *recorder.failures_left = 1;
        BrowserManager manager(*m_config, recorder.factory());

        try
        {
            manager.get_driver();
            QFAIL("a failed start must raise");
        }
        catch (const std::runtime_error &error)
        {
            QCOMPARE(std::string(error.what()), std::string(START_FAILED));
            // The driver's own explanation travels along for the log of whoever catches it.
            QVERIFY(describe_exception(error).find("no Chrome binary") != std::string::npos);
        }
        QVERIFY(!manager.has_driver());
        const auto lines = m_log->lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.rfind("error ", 0) == 0 && line.find("no Chrome binary") != std::string::npos;
        }));
        // The success line must not appear after a failed start.
        QVERIFY(std::none_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line == "info 표준 WebDriver 세션이 시작되었습니다.";
        }));

        // The recorder's one failure is used up, so the same manager now succeeds without any
        // reset.
        QVERIFY(manager.get_driver());
        QCOMPARE(recorder.starts->size(), std::size_t(2));
    }

    void nothing_to_quit_or_reset()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        manager.quit();
        manager.reset_driver();
        QVERIFY(!manager.has_driver());
        QVERIFY(recorder.starts->empty());
        // Even the line that announces a quit is left out when there is no session.
        QVERIFY(m_log->lines().empty());
    }

    void failed_quit_reaches_the_caller_and_keeps_the_session()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        const auto session = manager.get_driver();
        m_log->clear();

        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.quit());
        QVERIFY(manager.has_driver());
        QCOMPARE(manager.get_driver(), session);
        // The announcement is there, but the completion line that a successful quit adds is not.
        QCOMPARE(m_log->lines(), std::vector<std::string>{"info WebDriver를 종료합니다."});
    }

    // A reset is the way out of a session that cannot be quit: the failure is swallowed, the
    // session is dropped, and nothing is logged, not even the announcement that quit() writes.
    void failed_quit_is_ignored_by_reset()
    {
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        manager.get_driver();
        m_log->clear();
        manager.reset_driver();
        QVERIFY(!manager.has_driver());
        QVERIFY(m_log->lines().empty());
    }

    // At the program's end no browser is started any more: not by a worker that asks afterwards, nor by
    // a start that was under way when the manager closed.
    void a_closed_manager_starts_no_browser_data()
    {
        QTest::addColumn<bool>("started_before");
        QTest::newRow("closed with a browser") << true;
        QTest::newRow("closed before any start") << false;
    }

    // Unlike quit(), which keeps the session when the driver fails, close() gives it up and
    // refuses later starts even though it passes the error on.
    void a_closed_manager_starts_no_browser()
    {
        QFETCH(bool, started_before);
        RecordingFactory recorder;
        BrowserManager manager(*m_config, recorder.factory());
        if (started_before)
        {
            manager.get_driver();
            // The test session cannot be reached, so its quit fails; the manager is closed all the same.
            QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.close());
        }
        else
            manager.close();
        QVERIFY(manager.is_closed());
        QVERIFY(!manager.has_driver());
        QVERIFY_THROWS_EXCEPTION(BrowserClosedError, manager.get_driver());
        // The refused get_driver() must not have reached the factory, so the count stays at 1 or
        // 0.
        QCOMPARE(recorder.starts->size(), std::size_t(started_before ? 1 : 0));
    }

    void a_start_under_way_holds_nobody_up_data()
    {
        // The text selects the branch in the test below, where "quit" is the remaining case.
        QTest::addColumn<QString>("action");
        QTest::newRow("close") << QStringLiteral("close");
        QTest::newRow("reset") << QStringLiteral("reset");
        QTest::newRow("quit") << QStringLiteral("quit");
        QTest::newRow("the caller's stop") << QStringLiteral("stop");
    }

    // A driver download or a Chrome start takes minutes at worst: the window's has_driver, reset and quit
    // and the program's close answer at once, cancel the start, and the browser that the start brings
    // all the same is quit. A caller waiting for the start learns of a close at once, and after a reset
    // or quit starts a browser of its own.
    void a_start_under_way_holds_nobody_up()
    {
        QFETCH(QString, action);
        std::promise<void> entered;
        std::atomic<int> starts = 0;
        std::atomic<bool> cancel_seen = false;
        BrowserManager manager(*m_config, [&](const Arguments &, std::stop_token cancel) {
            // Only the first start blocks; later ones return at once. The check also keeps
            // set_value() from being called twice, which would throw.
            if (++starts == 1)
            {
                entered.set_value();
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                // The predicate is always false, so wait_for() returns false both after a stop and
                // after the ten seconds. Asking the token afterwards tells the two apart, and the
                // time limit keeps the test from hanging if no cancel arrives.
                cancel_seen = never.wait_for(lock, cancel, std::chrono::seconds(10), [] { return false; }) ||
                              cancel.stop_requested();
            }
            // A session is returned even after the cancel, like a start that finishes too late;
            // the manager must not hand it to the first caller.
            return unreachable_session();
        });
        std::stop_source caller_stop;
        // The futures are declared after everything their threads refer to. A future from
        // std::async waits in its destructor, so an early return from a failed check cannot
        // destroy the manager while a call is still inside it.
        auto first = std::async(std::launch::async,
                                [&manager, &caller_stop] { return manager.get_driver(caller_stop.get_token()); });
        // Acting before the factory has been entered would not test a start under way.
        entered.get_future().wait();
        auto second = std::async(std::launch::async, [&manager] { return manager.get_driver(); });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!manager.has_driver());
        if (action == QLatin1String("close"))
            manager.close();
        else if (action == QLatin1String("reset"))
            manager.reset_driver();
        else if (action == QLatin1String("stop"))
            caller_stop.request_stop();
        else
            manager.quit();
        // An action that sat out the uncancelled start would need about ten seconds, so one second
        // separates the two cases clearly even on a slow machine.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        if (action == QLatin1String("close"))
        {
            QVERIFY_THROWS_EXCEPTION(BrowserClosedError, second.get());
            QVERIFY_THROWS_EXCEPTION(BrowserClosedError, first.get());
            QVERIFY(!manager.has_driver());
        }
        else
        {
            // The first caller's start is the one cancelled, so it gets the error, while the
            // second ends up with a working session from a start of its own.
            QVERIFY_THROWS_EXCEPTION(BrowserStartCancelledError, first.get());
            QVERIFY(second.get() != nullptr);
            QVERIFY(manager.has_driver());
        }
        QVERIFY(cancel_seen);
        // After a close nobody may start again, which leaves one start; in the other cases the
        // second caller adds another.
        QCOMPARE(starts.load(), action == QLatin1String("close") ? 1 : 2);
    }

    // ---- with the real browser -------------------------------------------------------------------

    void racing_first_callers_share_one_browser()
    {
        BrowserManager manager(*m_config, chrome_session_factory(), MACHINE_ARGUMENTS);
        std::shared_ptr<webdriver::Session> seen[2];
        std::exception_ptr failures[2];
        // Holds each thread until both have arrived, so that the two calls really compete for the
        // first start.
        std::latch start_together(2);
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i)
        {
            // The index is captured by value because the loop changes it. Each thread writes only
            // its own slots, so the arrays need no lock.
            callers.emplace_back([&, i] {
                start_together.arrive_and_wait();
                try
                {
                    seen[i] = manager.get_driver();
                }
                catch (...)
                {
                    // An exception leaving a thread function would end the whole program. It is
                    // kept here and rethrown after both joins.
                    failures[i] = std::current_exception();
                }
            });
        }
        for (auto &caller : callers)
            caller.join();
        for (const auto &failure : failures)
            if (failure)
                std::rethrow_exception(failure);

        QVERIFY(seen[0]);
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(descendants("chromedriver").size(), std::size_t(1));
        QCOMPARE(m_log->count("info Chrome WebDriver 초기화를 시도합니다..."), 1L);
        QCOMPARE(m_log->count("info 표준 WebDriver 세션이 시작되었습니다."), 1L);

        // Started with the configured User-Agent.
        QCOMPARE(seen[0]->execute_script("return navigator.userAgent;").get<std::string>(), USER_AGENT);

        m_log->clear();
        manager.quit();
        QCOMPARE(m_log->lines(),
                 (std::vector<std::string>{"info WebDriver를 종료합니다.", "info WebDriver 종료 완료."}));
        QVERIFY(!manager.has_driver());
        // The test's own pointer keeps the session object alive, so it can still be asked after
        // the manager has let go of it.
        QVERIFY(seen[0]->is_quit());
        // Processes may take a moment to disappear after the quit, so the check is repeated until
        // it holds or times out.
        QTRY_VERIFY(descendants().empty());
    }

    void reset_then_get_starts_a_new_browser()
    {
        BrowserManager manager(*m_config, chrome_session_factory(), MACHINE_ARGUMENTS);
        const auto first = manager.get_driver();
        first->navigate("about:blank");

        manager.reset_driver();
        QVERIFY(first->is_quit());
        // The old driver has to be gone first, or the count of one further down could include it.
        QTRY_VERIFY(descendants("chromedriver").empty());

        const auto second = manager.get_driver();
        QVERIFY(second != first);
        second->navigate("about:blank");
        QCOMPARE(second->current_url(), std::string("about:blank"));
        QCOMPARE(descendants("chromedriver").size(), std::size_t(1));
        manager.quit();
        QTRY_VERIFY(descendants().empty());
    }

    // The manager does not notice a dead browser by itself: get_driver() keeps returning the same
    // session until somebody calls reset_driver(). Callers recognise the state through
    // is_browser_gone() on the error of a failed command.
    void dead_browser_stays_until_reset()
    {
        BrowserManager manager(*m_config, chrome_session_factory(), MACHINE_ARGUMENTS);
        const auto session = manager.get_driver();
        const auto drivers = descendants("chromedriver");
        // Makes sure that front() below is the driver of this test and not one left over from an
        // earlier test.
        QCOMPARE(drivers.size(), std::size_t(1));

        // The driver dies under the program, as when the seller kills it or it crashes.
        QCOMPARE(::kill(drivers.front(), SIGKILL), 0);
        QTRY_VERIFY(descendants("chromedriver").empty());

        try
        {
            // This needs an answer from the driver, so it is the call that reveals the death.
            session->current_url();
            QFAIL("a dead browser must not answer");
        }
        catch (const webdriver::WebDriverError &error)
        {
            QVERIFY2(webdriver::is_browser_gone(error), error.what());
        }
        QCOMPARE(manager.get_driver(), session);

        // Works although the driver can no longer carry out a quit.
        manager.reset_driver();
        const auto fresh = manager.get_driver();
        QVERIFY(fresh != session);
        fresh->navigate("about:blank");
        QCOMPARE(fresh->current_url(), std::string("about:blank"));
        manager.quit();
        QTRY_VERIFY(descendants().empty());
    }

    void windowed_start()
    {
        // Skipped rather than failed, so the other tests remain usable on a machine without a
        // screen.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("a windowed browser needs a display (DISPLAY is not set)");
        BrowserManager manager(*m_config, chrome_session_factory(), MACHINE_ARGUMENTS);
        manager.set_headless(false);
        const auto session = manager.get_driver();
        // No DevTools port of ours: chromedriver's own is the only way into the seller's browser.
        QCOMPARE(m_log->count("info 원격 디버깅 포트 활성화: 9222"), 0L);
        // Looks through all processes below the test, not just chromedriver, because a port switch
        // would stand on Chrome's own command line. The log check above would miss a port opened
        // without being announced.
        for (const pid_t pid : descendants())
            QVERIFY2(!command_line(pid).contains("--remote-debugging-port=9222"), command_line(pid).constData());
        session->navigate("about:blank");
        QCOMPARE(session->execute_script("return navigator.userAgent;").get<std::string>(), USER_AGENT);
        manager.quit();
        QTRY_VERIFY(descendants().empty());
    }

private:
    std::shared_ptr<vorn::test::LogCapture> m_log;
    // Replaced by init() before each test. The managers are locals of the tests, so none of them
    // outlives the config it works on.
    std::unique_ptr<IniConfig> m_config;
};

QTEST_GUILESS_MAIN(TestBrowserManager)
#include "test_browser_manager.moc"
