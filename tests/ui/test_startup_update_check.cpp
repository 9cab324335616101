/*
 * Runs the startup update check against a local HTTPS server and judges it by the messages it
 * emits, the pages it opens and the state file it leaves. Most cases go through run_check, which
 * schedules a check, waits for its end and collects the messages. Tests concerned with the timer,
 * cancellation or the desktop's own way of opening pages build the check themselves. The state
 * file carries memory from one check to the next, so init removes it before each test.
 */
#include "platform/versioning.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "ui/startup_update_check.h"

#include <QDesktopServices>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using vorn::StartupUpdateCheck;
using vorn::test::HttpsServer;
namespace uc = vorn::update_checker;

// Takes the place of the desktop's browser for https addresses.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;
    // Noted inside open, since only the call itself knows which thread it runs on.
    bool on_interface_thread = false;

public slots:
    void open(const QUrl &url)
    {
        urls << url;
        on_interface_thread = QThread::currentThread() == qApp->thread();
    }
};

class TestStartupUpdateCheck final : public QObject
{
    Q_OBJECT

    HttpsServer m_server;
    QTemporaryDir m_dir;
    // These are atomic because open_page runs off the interface thread while the tests set and
    // read them on it.
    std::atomic<int> m_opened{0};
    std::atomic<bool> m_open_works{true};
    std::atomic<bool> m_open_on_interface_thread{false};

    // Builds settings for one route of the local server. The state file lies in the temporary
    // folder, so consecutive checks within a test share it.
    uc::UpdateCheckerSettings settings(const char *path)
    {
        uc::UpdateCheckerSettings s;
        s.release_document = QString::fromStdString(m_server.origin() + path);
        s.ca_bundle = HttpsServer::test_ca_bundle();
        s.timeout = 1s;
        s.state_file = m_dir.filePath(QStringLiteral("update_state.json"));
        // The callback captures the fixture, which therefore has to outlive every check using it.
        s.open_page = [this](const QUrl &) {
            m_open_on_interface_thread = QThread::currentThread() == qApp->thread();
            ++m_opened;
            return m_open_works.load();
        };
        return s;
    }

    // Runs one check to its end and returns the messages it delivered.
    QStringList run_check(const char *path)
    {
        StartupUpdateCheck check(settings(path), 0ms);
        // Connected before scheduling, so no message can slip past the spy.
        QSignalSpy messages(&check, &StartupUpdateCheck::update_message);
        check._schedule_update_check();
        check._schedule_update_check(); // once per run
        // On failure QTRY_VERIFY executes a plain return, which would not compile in a function
        // returning QStringList. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(check.finished()); }();
        QCoreApplication::processEvents(); // a message posted at the very end
        QStringList texts;
        for (const QVariantList &args : messages)
            texts << args.at(0).toString();
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The handler keeps only the pointer to the body, so the text must live as long as the
        // server; string literals do.
        auto json = [](const char *body, int status = 200) {
            return [body, status](const httplib::Request &, httplib::Response &res) {
                res.status = status;
                res.set_content(body, "application/json");
            };
        };
        // The leading v is dropped on the way: the messages below say 1.2.0.
        m_server.routes().Get("/VORN/latest.json", json(R"({"version": "v1.2.0"})"));
        m_server.routes().Get("/current", json(R"({"version": "0.0.0-dev"})"));
        m_server.routes().Get("/missing", json("{}", 404));
        // Sleeps 1.5 s, longer than the 1 s timeout in settings, so a check asking for it is still
        // waiting when its test destroys it.
        m_server.routes().Get("/slow", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(1500ms);
            res.set_content(R"({"version": "9.0.0"})", "application/json");
        });
        m_server.start();
        // The build under test runs without a release record, as a development build.
        QCOMPARE(vorn::versioning::APP_VERSION(), QStringLiteral("0.0.0-dev"));
    }

    void cleanupTestCase() { m_server.stop(); }

    // A state file left by an earlier test would turn the first offer into the "already shown"
    // message.
    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("update_state.json")));
        m_opened = 0;
        m_open_works = true;
    }

    void a_new_release_is_offered_once_per_version()
    {
        QCOMPARE(run_check("/VORN/latest.json"),
                 QStringList{
                     QStringLiteral("업데이트 필요: 최신 버전 1.2.0이 확인되었습니다. 업데이트 페이지를 열었습니다.")});
        QCOMPARE(m_opened.load(), 1);
        QVERIFY(!m_open_on_interface_thread);

        // The next start with the same release.
        QCOMPARE(run_check("/VORN/latest.json"),
                 QStringList{QStringLiteral(
                     "업데이트 필요: 최신 버전 1.2.0이 확인되었습니다. 이전에 업데이트 알림을 표시했습니다.")});
        // Still 1: the second check found the version in the state file, reported it and opened no
        // page.
        QCOMPARE(m_opened.load(), 1);
    }

    void a_page_that_does_not_open_is_reported()
    {
        m_open_works = false;
        QCOMPARE(run_check("/VORN/latest.json"),
                 QStringList{QStringLiteral(
                     "업데이트 필요: 최신 버전 1.2.0이 확인되었습니다. 업데이트 페이지를 열지 못했습니다.")});
        // A failed opening is not recorded, so no entry holds back the offer at a later start.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("update_state.json"))));
    }

    // An equal version, an error status and an unregistered route must all end without a message
    // or an opened page.
    void nothing_to_say_shows_nothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("latest equals current") << "/current";
        QTest::newRow("server answers 404") << "/missing";
        QTest::newRow("no such page") << "/nowhere";
    }
    void nothing_to_say_shows_nothing()
    {
        QFETCH(QString, path);
        QCOMPARE(run_check(path.toUtf8().constData()), QStringList());
        QCOMPARE(m_opened.load(), 0);
    }

    void the_desktop_opens_the_page_on_the_interface_thread()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        auto s = settings("/VORN/latest.json");
        // With no callback the check falls back to QDesktopServices, where the catcher now
        // receives https addresses.
        s.open_page = nullptr;
        StartupUpdateCheck check(s, 0ms);
        QSignalSpy messages(&check, &StartupUpdateCheck::update_message);
        check._schedule_update_check();
        QTRY_COMPARE(messages.size(), 1);
        // Done before the comparisons, since a failing one leaves the function and would keep the
        // handler in place for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("업데이트 필요: 최신 버전 1.2.0이 확인되었습니다. 업데이트 페이지를 열었습니다."));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QString::fromLatin1(uc::UPDATE_PAGE_URL))});
        QVERIFY(catcher.on_interface_thread);
    }

    void the_check_waits_for_its_timer()
    {
        StartupUpdateCheck check(settings("/VORN/latest.json"), 100ms);
        QSignalSpy messages(&check, &StartupUpdateCheck::update_message);
        check._schedule_update_check();
        // The timer can fire only when events are processed, so nothing can have started yet. The
        // QTRY macros below run the event loop.
        QVERIFY(!check.started());
        QTRY_VERIFY(check.started());
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(StartupUpdateCheck::START_DELAY, 1500ms);
    }

    void destroying_a_running_check_cancels_it()
    {
        auto log = vorn::test::LogCapture::attach("vorn.presentation.ui.startup_update_check");
        {
            StartupUpdateCheck check(settings("/slow"), 0ms);
            check._schedule_update_check();
            // Waits until the check is under way. Leaving the scope then destroys it while the
            // server is still holding back its answer.
            QTRY_VERIFY(check.started());
        }
        // Nothing was opened and nothing reached the log in place of the window.
        QCOMPARE(m_opened.load(), 0);
        QCOMPARE(log->lines().size(), std::size_t(0));
    }
};

QTEST_MAIN(TestStartupUpdateCheck)
#include "test_startup_update_check.moc"
