/*
 * Starts the machine's real Chrome through BrowserManager, with a session factory that has to find
 * or download a fitting driver first. A local site stands in for the download lists, and each case
 * has its own temporary cache folder. The cases cover a download followed by a start from the
 * cache, a start that fails for want of a driver, and an installed driver that makes requests
 * needless. Status messages are collected during a start and compared after it, which shows
 * whether a download was attempted.
 */
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "support/driver_downloads.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>

using namespace vorn;
using namespace vorn::test;

namespace
{
// Compared with the exception's text word for word, so a change to the program's message has to be
// made here too.
const char *const START_FAILED =
    "Chrome WebDriver를 초기화할 수 없습니다. Chrome 브라우저가 설치되어 있는지 확인하세요.";

// The reporter is called on the starting thread; the test reads it afterwards.
struct Reported
{
    std::mutex mutex;
    QStringList texts;

    // The returned function holds a pointer to this object, so the object must outlive the manager
    // that calls it. The cases declare it before the BrowserManager, which is therefore destroyed
    // first.
    StatusReporter reporter()
    {
        return [this](const QString &text) {
            const std::lock_guard lock(mutex);
            texts << text;
        };
    }
    // Empties the list as it hands it over, so the next check sees only messages that arrived
    // since this one.
    QStringList take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(texts, {});
    }
};
} // namespace

class TestDriverManagerSession final : public QObject
{
    Q_OBJECT

private:
    ChromeVersion m_chrome;
    IniConfig m_config;

private slots:
    void initTestCase()
    {
        // A value inherited from the shell could name a driver and bypass the folders the cases
        // set up.
        qunsetenv("VORN_CHROMEDRIVER");
        qputenv("KREAM_HEADLESS", "1");
        m_chrome = real_chrome();
        m_config.read_string(QStringLiteral("[Browser]\nheadless = true\n"));
    }

    // The whole road on a machine without a matching driver: the program fetches one, starts Chrome
    // with it, keeps it, and starts again from the cache when the site is gone.
    void a_fetched_driver_starts_the_browser_and_later_starts_without_network()
    {
        QTemporaryDir root;
        const QString cache = root.filePath(QStringLiteral("drivers"));
        const QString foreign = root.filePath(QStringLiteral("foreign"));
        // The searched folder does hold a chromedriver, so the download has to follow from that
        // driver not fitting, not from an empty folder.
        write_program(foreign + QStringLiteral("/chromedriver"), FOREIGN_DRIVER_SCRIPT);
        // A driver kept for the Chrome before the last update.
        write_program(cache + QStringLiteral("/100.0.1.2/chromedriver"), FOREIGN_DRIVER_SCRIPT);

        DriverSite site;
        site.serve("/driver.zip",
                   make_zip({{"chromedriver-linux64/chromedriver", {}, REAL_DRIVER.toStdString(), true}}));
        // The same entry, with exactly the version of the installed Chrome, goes into both lists
        // and points to the archive served above.
        const Json entry = release_entry(dotted(m_chrome.numbers), site.url("/driver.zip"));
        site.set_lists(entry, {entry});

        Reported reported;
        BrowserManager browser(m_config, chrome_session_factory(REAL_CHROME, site.options(cache, {foreign})),
                               MACHINE_CHROME_ARGUMENTS);
        browser.set_status_reporter(reported.reporter());

        auto session = browser.get_driver();
        session->navigate("data:text/html,<title>fetched</title>");
        QCOMPARE(session->title(), std::string("fetched"));
        const QStringList first = reported.take();
        QVERIFY(std::any_of(first.begin(), first.end(), [](const QString &text) {
            return text.startsWith(QStringLiteral("크롬 드라이버 내려받는 중... "));
        }));
        // The driver that works replaced the one of the older Chrome.
        const QString version = QString::fromStdString(dotted(m_chrome.numbers));
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({version}));

        // The running session is dropped first, so that the next get_driver has to start a
        // browser. With the site stopped as well, success and an empty report mean the driver came
        // from the cache.
        browser.reset_driver();
        site.stop();
        session = browser.get_driver();
        session->navigate("data:text/html,<title>cached</title>");
        QCOMPARE(session->title(), std::string("cached"));
        QVERIFY(reported.take().isEmpty());
        browser.quit();
    }

    void a_driver_that_cannot_be_had_fails_the_start_with_both_messages()
    {
        QTemporaryDir root;
        const QString foreign = root.filePath(QStringLiteral("foreign"));
        write_program(foreign + QStringLiteral("/chromedriver"), FOREIGN_DRIVER_SCRIPT);
        // Nothing listens on port 1: the lists cannot be had.
        DriverManagerOptions options;
        options.cache_root = root.filePath(QStringLiteral("drivers"));
        options.milestones_url = "https://127.0.0.1:1/milestones.json";
        options.known_good_url = "https://127.0.0.1:1/known-good.json";
        options.search_folders = QStringList{foreign};

        Reported reported;
        BrowserManager browser(m_config, chrome_session_factory(REAL_CHROME, options), MACHINE_CHROME_ARGUMENTS);
        browser.set_status_reporter(reported.reporter());
        try
        {
            browser.get_driver();
            QFAIL("the browser started without a driver");
        }
        catch (const std::runtime_error &error)
        {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromUtf8(START_FAILED));
        }
        // The two messages take separate ways: the reason goes to the reporter, exactly once,
        // while the exception carries the general text.
        QCOMPARE(reported.take(), QStringList({QString::fromUtf8(DRIVER_UNAVAILABLE_MESSAGE)}));
        QVERIFY(!browser.has_driver());

        // With the reporter cleared, nothing more reaches it.
        browser.set_status_reporter({});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, browser.get_driver());
        QVERIFY(reported.take().isEmpty());
    }

    // Debian's own chromedriver beside its Chromium matches: no list is ever asked for.
    void a_matching_installed_driver_needs_no_network()
    {
        QTemporaryDir root;
        DriverSite site;
        DriverManagerOptions options = site.options(root.filePath(QStringLiteral("drivers")), {});
        // With no folder list set, the search falls back on its own places, and that is how the
        // installed driver is found.
        options.search_folders.reset();
        BrowserManager browser(m_config, chrome_session_factory(REAL_CHROME, options), MACHINE_CHROME_ARGUMENTS);
        browser.get_driver()->navigate("data:text/html,<title>installed</title>");
        QVERIFY(site.requests().empty());
        // The cache folder must not even be created, as the installed driver is used from where it
        // is.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("drivers"))));
        browser.quit();
    }
};

QTEST_GUILESS_MAIN(TestDriverManagerSession)
#include "test_driver_manager_session.moc"
