// The controller's sign-in at start against the local shop in real Chromium, with the credentials in the
// keyring of the tests' session bus: on, it logs in with what the store holds; off, nothing reaches the
// site and no browser starts. And its shutdown while the browser's first start still fetches a driver.
#include "app/main_controller.h"

#include "platform/config.h"
#include "site/session_storage.h"
#include "support/driver_downloads.h"
#include "support/process_tree.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace vorn;
using vorn::test::off_the_interface_thread;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
const QString PASSWORD = QStringLiteral("Pw-start-login-4417");
} // namespace

class TestMainControllerChromium final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        QVERIFY(m_settings_dir.isValid());
    }

    void init()
    {
        m_shop.market().reset();
        m_shop.market().set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        off_the_interface_thread([this] { m_shop.store().remove_entry(); });
    }

    void cleanupTestCase() { m_shop.stop(); }

    // Off (as written in settings.ini, or absent): not even the credential store is asked, and the
    // browser never starts. Runs before the case that starts it.
    void off_sends_nothing_to_the_site_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("turned off") << QByteArray("[Startup]\nauto_login = no\n");
        QTest::newRow("unreadable value") << QByteArray("[Startup]\nauto_login = maybe\n");
    }

    void off_sends_nothing_to_the_site()
    {
        QFETCH(QByteArray, settings);
        off_the_interface_thread([this] { session_storage::save_credentials(EMAIL, PASSWORD, m_shop.store()); });
        load_settings(settings);
        m_shop.build();
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);
        QSignalSpy login(&m_shop.controller(), &MainController::login_status_changed);

        QVERIFY(!m_shop.controller().auto_login_at_start());
        m_shop.controller().start_auto_login();
        QTest::qWait(1000);
        QVERIFY(messages.isEmpty());
        QVERIFY(login.isEmpty());
        QVERIFY(!m_shop.browser().has_driver());
        QCOMPARE(m_shop.market().received().value("login_count", -1), 0);
    }

    void on_without_stored_credentials_says_so()
    {
        load_settings("[Startup]\nauto_login = yes\n");
        m_shop.build();
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);
        m_shop.controller().start_auto_login();
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("자동 로그인: 저장된 로그인 정보가 없습니다."));
        QVERIFY(!m_shop.browser().has_driver());
        QCOMPARE(m_shop.market().received().value("login_count", -1), 0);
    }

    void on_logs_in_with_the_stored_credentials()
    {
        off_the_interface_thread([this] { session_storage::save_credentials(EMAIL, PASSWORD, m_shop.store()); });
        load_settings("[Startup]\nauto_login = yes\n");
        m_shop.build();
        QVERIFY(m_shop.controller().auto_login_at_start());
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);
        QSignalSpy login(&m_shop.controller(), &MainController::login_status_changed);

        m_shop.controller().start_auto_login();
        QTRY_VERIFY_WITH_TIMEOUT(!login.isEmpty(), 60000);
        QCOMPARE(login.first().at(0).value<LoginOutcome>().logged_in(), true);
        QVERIFY(m_shop.controller().is_logged_in());
        QCOMPARE(messages.first().at(0).toString(), QStringLiteral("저장된 계정으로 자동 로그인 중..."));
        const Json received = m_shop.market().received();
        QCOMPARE(received.value("login_count", -1), 1);
        QCOMPARE(received["logins"][0].value("email", std::string()), EMAIL.toStdString());
        QCOMPARE(received["logins"][0].value("accepted", false), true);
    }

    void a_login_refuses_logouts_and_runs_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("logout") << QStringLiteral("logout");
        QTest::newRow("session clear") << QStringLiteral("clear");
        QTest::newRow("run") << QStringLiteral("run");
        QTest::newRow("browser mode") << QStringLiteral("mode");
    }

    // The login gives the browser up while it writes the keyring and then writes the session files:
    // anything that would drop or use the session meanwhile waits for it to end.
    void a_login_refuses_logouts_and_runs()
    {
        QFETCH(QString, action);
        load_settings({});
        m_shop.build();
        m_shop.market().set_render_delay("/login", 3000);
        m_shop.controller().add_to_queue(test::queue_request("3001", "덩크 로우 블랙", {{"240", 1, nullptr}}));
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);
        QSignalSpy login(&m_shop.controller(), &MainController::login_status_changed);

        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QVERIFY(m_shop.login().is_logging_in());
        bool accepted = true;
        if (action == u"logout")
            accepted = m_shop.controller().logout();
        else if (action == u"clear")
            accepted = m_shop.controller().clear_session_and_logout();
        else if (action == u"run")
            accepted = m_shop.controller().start_macro();
        else
            accepted = m_shop.controller().set_headless_mode(!m_shop.controller().get_headless_mode());
        QVERIFY(!accepted);
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("로그인이 진행 중입니다. 로그인이 끝난 뒤 다시 시도하세요."));

        QTRY_VERIFY_WITH_TIMEOUT(!login.isEmpty(), 60000);
        QCOMPARE(login.first().at(0).value<LoginOutcome>().logged_in(), true);
        QTest::qWait(300);
        QCOMPARE(login.size(), 1);
        QVERIFY(m_shop.controller().is_logged_in());
        QVERIFY(!m_shop.controller().is_macro_running());
        QCOMPARE(m_shop.market().received_count("login_count"), 1);
    }

    void a_run_refuses_a_login()
    {
        load_settings({});
        m_shop.build();
        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(m_shop.controller().is_logged_in(), 60000);
        m_shop.market().set_toasts("3001", std::vector<std::string>(20, "현재 해당 카테고리의 보관 신청이 많아요."));
        m_shop.controller().add_to_queue(test::queue_request("3001", "덩크 로우 블랙", {{"240", 1, nullptr}}));
        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY(m_shop.controller().is_macro_running());
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);

        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QVERIFY(!m_shop.login().is_logging_in());
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("매크로 실행 중에는 로그인할 수 없습니다. 먼저 중단하세요."));
        QVERIFY(m_shop.controller().stop_macro());
        QTRY_VERIFY_WITH_TIMEOUT(!m_shop.controller().is_macro_running(), 30000);
        QCOMPARE(m_shop.market().received_count("login_count"), 1);
    }

    // The seller logs out while the sign-in at start still reads the store: it does not log in after.
    void a_logout_cancels_the_pending_sign_in()
    {
        off_the_interface_thread([this] { session_storage::save_credentials(EMAIL, PASSWORD, m_shop.store()); });
        load_settings("[Startup]\nauto_login = yes\n");
        m_shop.build();
        QSignalSpy messages(&m_shop.controller(), &MainController::log_message);

        m_shop.controller().start_auto_login();
        QVERIFY(m_shop.controller().logout());
        QTRY_VERIFY_WITH_TIMEOUT(messages_contain(messages, QStringLiteral("자동 로그인을 취소했습니다.")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_shop.controller().is_browser_action_running(), 30000);
        QTest::qWait(500);
        QVERIFY(!m_shop.login().is_logging_in());
        QVERIFY(!m_shop.controller().is_logged_in());
        QCOMPARE(m_shop.market().received_count("login_count"), 0);
    }

    void shutdown_during_a_driver_download_data()
    {
        QTest::addColumn<bool>("macro_run"); // else a login waits for the browser
        QTest::newRow("a login waits for the browser") << false;
        QTest::newRow("a run waits for the browser") << true;
    }

    // The program ends while the browser's first start fetches a driver that trickles in: the
    // controller's shutdown and the plugins' end, which the program's exit runs, take well under the 3 s
    // a closing program has, and leave no driver and no browser behind. Last: the browser is closed.
    void shutdown_during_a_driver_download()
    {
        QFETCH(bool, macro_run);
        test::DriverSite site;
        // Longer than any wait of the shutdown: a download nobody cancels outlasts them all.
        site.serve_slowly("/slow.zip", std::chrono::seconds(20));
        const Json entry = test::release_entry(test::dotted(test::real_chrome().numbers), site.url("/slow.zip"));
        site.set_lists(entry, {entry});
        QTemporaryDir drivers;
        m_shop.use_browser(chrome_session_factory(test::REAL_CHROME, site.options(drivers.path(), {})));
        m_shop.build();

        if (macro_run)
        {
            m_shop.controller().add_to_queue(test::queue_request("3001", "덩크 로우 블랙", {{"240", 1, nullptr}}));
            QVERIFY(m_shop.controller().start_macro());
        }
        else
        {
            m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        }
        QTRY_VERIFY_WITH_TIMEOUT(site.is_trickling(), 30000);

        QElapsedTimer clock;
        clock.start();
        m_shop.controller().shutdown();
        m_shop.drop_plugins();
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 3000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        QVERIFY(m_shop.browser().is_closed());
        QVERIFY(!m_shop.browser().has_driver());
        QCOMPARE(test::contents_of(drivers.path()), QStringList());
        // The browser of the earlier cases, quit as this one began, may take a moment to be gone.
        const auto browser_processes = [] {
            QStringList names;
            for (const auto &process : test::descendants())
                if (process.name.starts_with("chrom"))
                    names << QString::fromStdString(process.name);
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(browser_processes(), QStringList(), 2000);
    }

private:
    static bool messages_contain(const QSignalSpy &messages, const QString &text)
    {
        for (const QList<QVariant> &message : messages)
            if (message.at(0).toString() == text)
                return true;
        return false;
    }

    // The file start-up would read, in a folder of the test's own.
    void load_settings(const QByteArray &text)
    {
        const QString path = m_settings_dir.filePath(QStringLiteral("settings.ini"));
        QFile::remove(path);
        if (!text.isEmpty())
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        m_shop.config().assign_section(u"Startup", {{QStringLiteral("auto_login"), QStringLiteral("no")}});
        m_shop.config().load_choices(path);
    }

    test::ShopPlugins m_shop;
    QTemporaryDir m_settings_dir;
};

QTEST_MAIN(TestMainControllerChromium)
#include "test_main_controller.moc"
