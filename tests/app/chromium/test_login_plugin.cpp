#include "app/login/login_plugin.h"
#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/webdriver_client.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "platform/logger.h"
#include "site/login_manager.h"
#include "site/page_helpers.h"
#include "site/session_storage.h"
#include "support/headless_browser.h"
#include "support/marketplace_fixture.h"
#include "support/secret_scan.h"
#include "support/shop_plugins.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>
#include <pthread.h>
#include <stop_token>
#include <thread>

using namespace vorn;
using vorn::test::off_the_interface_thread;
using webdriver::By;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
// cleanupTestCase() searches the data folder for this exact text, so it has to be a string that no
// other file there would hold by chance. The same goes for WRONG_PASSWORD.
const QString PASSWORD = QStringLiteral("Pw-only-typed-7731");
// init() registers EMAIL with PASSWORD alone, so a login with this one is refused by the site's
// own check.
const QString WRONG_PASSWORD = QStringLiteral("Pw-mistyped-5519");

// The shop's waits; a login a case leaves under way is waited for well past the product's bound when
// the plugin goes, so that no case ends with a worker still running.
LoginTimings fast_timings()
{
    LoginTimings timings = test::local_shop_login_timings();
    timings.shutdown_wait = std::chrono::seconds(20);
    return timings;
}

} // namespace

// QTest keeps each data row's values as QVariant, so addColumn() and QFETCH need the enum known as
// a metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(vorn::CredentialStoreError::Kind)

class TestLoginPlugin final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        m_market.name_as_site();
        QCOMPARE(site::SITE_ORIGIN(), m_market.origin());

        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        {
            qInfo("credentials go to the system credential store");
            m_store = &test::own_system_credential_store();
        }
        else
        {
            qInfo("no session bus: credentials go to the in-memory store");
            m_memory_store = std::make_unique<InMemoryCredentialStore>();
            m_store = m_memory_store.get();
        }
        m_driver = m_browser.get_driver();
    }

    void init()
    {
        m_market.reset();
        m_market.set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        m_driver->navigate(m_market.url("/"));
        m_driver->delete_all_cookies();
        m_driver->execute_script("localStorage.clear(); sessionStorage.clear();");
        session_storage::clear_session_cache();
        off_the_interface_thread([this] { m_store->remove_entry(); });
        m_plugin = std::make_unique<LoginPlugin>(QStringLiteral("login"), m_browser, m_config, nullptr, fast_timings(),
                                                 m_store);
    }

    // Destroys the plugin while the browser, config and store that it was given still exist.
    void cleanup() { m_plugin.reset(); }

    void cleanupTestCase()
    {
        m_plugin.reset();
        m_driver.reset();
        m_browser.quit();
        m_market.stop();
        if (m_store != nullptr)
            off_the_interface_thread([this] { m_store->remove_entry(); });

        // Neither password may have reached the log or any file of the data folder; nor the e-mail the log.
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger> &logger) { logger->flush(); });
        const QString log_file = QString::fromStdString(session_log_path());
        QVERIFY(QFile::exists(log_file));
        QVERIFY(!test::file_holds(log_file, EMAIL));
        QDirIterator files(paths::APP_ROOT(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files_seen = 0;
        while (files.hasNext())
        {
            const QString path = files.next();
            ++files_seen;
            for (const QString &password : {PASSWORD, WRONG_PASSWORD})
                QVERIFY2(!test::file_holds(path, password), qPrintable(path));
        }
        QVERIFY(files_seen > 0);
    }

    void good_login_reports_once_and_keeps_session_and_credentials()
    {
        QString worker_name;
        std::string system_thread_name;
        connect(
            m_plugin.get(), &LoginPlugin::login_status, this,
            [&worker_name, &system_thread_name] {
                worker_name = QThread::currentThread()->objectName();
                char name[64] = {};
                if (pthread_getname_np(pthread_self(), name, sizeof name) == 0)
                    system_thread_name = name;
            },
            Qt::DirectConnection);
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);

        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QCOMPARE(status.count(), 0); // the request returned before the worker got anywhere
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), true);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message, QStringLiteral("로그인 성공!"));
        QCOMPARE(worker_name, QStringLiteral("vorn-login-worker"));
        // What process viewers show: the system keeps the first 15 bytes of a thread's name.
        QCOMPARE(system_thread_name, std::string("vorn-login-work"));
        QTRY_VERIFY(!m_plugin->is_logging_in());

        const auto stored = off_the_interface_thread([this] { return m_store->read_entry(); });
        QVERIFY(stored);
        QCOMPARE(stored->account, EMAIL);
        QCOMPARE(stored->secret, PASSWORD);

        QVERIFY(QFile::exists(paths::SESSION_STATE_FILE()));
        QFile token_file(session_storage::TOKEN_FILE());
        QVERIFY(token_file.open(QIODevice::ReadOnly));
        const Json access_token = m_driver->execute_script("return localStorage.getItem('accessToken');");
        QVERIFY(access_token.is_string());
        QCOMPARE(token_file.readAll().toStdString(), access_token.get<std::string>());

        QCOMPARE(m_plugin->get_saved_email(), std::optional<QString>(EMAIL));
        QVERIFY(m_plugin->login_manager());
        QVERIFY(m_plugin->login_manager()->is_logged_in());
        QCOMPARE(status.count(), 1);
    }

    // Another feature's tab (a macro slot, say) is current and its feature has given the lease up:
    // the login works in a tab of its own and leaves that one where it was.
    void login_leaves_the_current_tab_alone()
    {
        m_driver->navigate(m_market.url("/mypage"));
        const std::string other_tab = m_driver->current_window_handle();
        const std::string other_url = m_driver->current_url();
        const auto handles = m_driver->window_handles();
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);

        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), true);
        QTRY_VERIFY(!m_plugin->is_logging_in());
        QCOMPARE(m_driver->current_window_handle(), other_tab);
        QCOMPARE(m_driver->current_url(), other_url);
        QCOMPARE(m_driver->window_handles(), handles);
    }

    void wrong_password_reports_the_page_error()
    {
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);
        m_plugin->start_credential_login(EMAIL, WRONG_PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), false);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message,
                 QStringLiteral("이메일 또는 비밀번호를 확인해주세요."));
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().result, LoginResult::refused);
        QTRY_VERIFY(!m_plugin->is_logging_in());
        QVERIFY(!off_the_interface_thread([this] { return m_store->read_entry(); }));
        QVERIFY(!QFile::exists(paths::SESSION_STATE_FILE()));
        QCOMPARE(m_plugin->get_saved_email(), std::nullopt);
    }

    void second_request_while_one_runs_is_dropped()
    {
        m_market.set_render_delay("/login", 1500);
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);
        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QVERIFY(m_plugin->is_logging_in());
        m_plugin->start_credential_login(EMAIL, WRONG_PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QTRY_VERIFY(!m_plugin->is_logging_in());
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message, QStringLiteral("로그인 성공!"));
        QCOMPARE(m_market.received_count("login_count"), 1);
    }

    void page_that_never_renders_has_no_form()
    {
        m_market.set_never_render("/login", true);
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);
        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), false);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message, QStringLiteral("로그인 폼을 찾을 수 없습니다."));
        // The form's wait ran out, yet the popup stays for another try: a failure, not a timed-out login.
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().result, LoginResult::failed);
        QCOMPARE(m_market.received_count("login_count"), 0);
    }

    void browser_that_cannot_start_is_a_login_error()
    {
        BrowserManager no_browser(
            m_config, [](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<webdriver::Session> {
                throw webdriver::SessionNotCreatedError("session not created", "no Chrome binary");
            });
        LoginPlugin plugin(QStringLiteral("login"), no_browser, m_config, nullptr, fast_timings(), m_store);
        QSignalSpy status(&plugin, &LoginPlugin::login_status);
        plugin.start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), false);
        QVERIFY(status.at(0).at(0).value<LoginOutcome>().message.startsWith(QStringLiteral("로그인 오류: ")));
    }

    void session_save_failure_still_reports_success()
    {
        paths::ensure_directories();
        QVERIFY(QDir().mkpath(paths::SESSION_STATE_FILE())); // a folder where the file would go
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);
        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QVERIFY(QDir().rmdir(paths::SESSION_STATE_FILE()));
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), true);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message, QStringLiteral("로그인 성공!"));
    }

    // A login the site accepted stands when the system's store cannot keep the password: the session is
    // saved and the seller stays logged in; the message says, in Korean, that automatic re-login is off
    // and what to do, never in the store's own (English) words.
    void store_failure_still_logs_in_data()
    {
        QTest::addColumn<CredentialStoreError::Kind>("kind");
        QTest::addColumn<QString>("message");
        const QString login = QStringLiteral("로그인 성공! ");
        // The middle part that all four messages share, with a space at both ends. Each message is
        // built as success, cause, this part, then the remedy.
        const QString lost = QStringLiteral(" 비밀번호를 저장하지 못했습니다. 자동 재로그인은 꺼져 있습니다. ");
        // Used for two kinds, as a missing store and a failed one call for the same action from
        // the seller.
        const QString store_missing = QStringLiteral("운영체제의 비밀번호 저장소(키링)를 사용할 수 없어") + lost +
                                      QStringLiteral("키링을 설치하거나 켠 뒤 다시 로그인하세요.");
        QTest::newRow("no store") << CredentialStoreError::Kind::unavailable << login + store_missing;
        QTest::newRow("store failed") << CredentialStoreError::Kind::failed << login + store_missing;
        QTest::newRow("locked or refused")
            << CredentialStoreError::Kind::access_denied
            << login + QStringLiteral("키링이 잠겨 있거나 접근이 거부되어") + lost +
                   QStringLiteral("키링의 잠금을 풀거나 접근을 허용한 뒤 다시 로그인하세요.");
        QTest::newRow("no answer in time")
            << CredentialStoreError::Kind::timed_out
            << login + QStringLiteral("키링이 응답하지 않아") + lost +
                   QStringLiteral("키링 프로그램이 실행 중인지 확인한 뒤 다시 로그인하세요.");
    }

    void store_failure_still_logs_in()
    {
        QFETCH(CredentialStoreError::Kind, kind);
        QFETCH(QString, message);
        InMemoryCredentialStore failing;
        failing.fail_with(kind);
        LoginPlugin plugin(QStringLiteral("login"), m_browser, m_config, nullptr, fast_timings(), &failing);
        QSignalSpy status(&plugin, &LoginPlugin::login_status);

        plugin.start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QTRY_VERIFY(!plugin.is_logging_in());
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), true);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().message, message);
        QVERIFY(QFile::exists(paths::SESSION_STATE_FILE()));
        QVERIFY(QFile::exists(session_storage::TOKEN_FILE()));
        QVERIFY(plugin.login_manager()->is_logged_in());
        QCOMPARE(plugin.get_saved_email(), std::optional<QString>(EMAIL));
        QCOMPARE(status.count(), 1);
    }

    void shutdown_stops_a_running_login_with_one_report()
    {
        m_market.set_never_render("/login", true);
        LoginTimings slow = fast_timings();
        slow.form_container = std::chrono::seconds(3);
        slow.field = std::chrono::seconds(15);
        LoginPlugin plugin(QStringLiteral("login"), m_browser, m_config, nullptr, slow, m_store);
        QSignalSpy status(&plugin, &LoginPlugin::login_status);
        plugin.start_credential_login(EMAIL, PASSWORD);
        QVERIFY(plugin.shutdown(std::chrono::seconds(10)));
        QVERIFY(!plugin.is_logging_in());
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), false);
        QVERIFY(status.at(0).at(0).value<LoginOutcome>().message.startsWith(QStringLiteral("로그인 오류: ")));
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().result, LoginResult::cancelled);
    }

    // The logout lands on home in a tab of its own: the tab that was current (a search's, a detail
    // fetch's, the base window) stays where it was.
    void logout_lands_on_home_and_forgets_the_session()
    {
        log_in();
        QVERIFY(QFile::exists(paths::SESSION_STATE_FILE()));
        QVERIFY(QFile::exists(session_storage::TOKEN_FILE()));
        m_driver->navigate(m_market.url("/mypage"));
        const std::string other_tab = m_driver->current_window_handle();
        const auto handles = m_driver->window_handles();

        // Returns when the logout is done, so the checks follow without any waiting.
        m_plugin->logout();
        QCOMPARE(m_driver->current_window_handle(), other_tab);
        QCOMPARE(m_driver->current_url(), m_market.url("/mypage"));
        QCOMPARE(m_driver->window_handles(), handles);
        QVERIFY(m_driver->get_cookies().empty());
        QVERIFY(!QFile::exists(paths::SESSION_STATE_FILE()));
        QVERIFY(!QFile::exists(session_storage::TOKEN_FILE()));
        // The other tab still shows the page it had; loaded again, it shows the seller logged out.
        m_driver->navigate(m_market.url("/"));
        QVERIFY(!m_plugin->login_manager()->is_logged_in());
    }

    // When the site does not complete the logout, the local session is kept. Deleting it would
    // leave the program logged out while the site still counts the seller as logged in.
    void logout_that_does_not_land_keeps_the_session()
    {
        log_in();
        // The site answers the logout with an error, so the browser does not land on home.
        m_market.set_failure("/logout", 500);
        try
        {
            m_plugin->logout();
            QFAIL("logout did not fail");
        }
        catch (const LogoutTimeoutError &error)
        {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("로그아웃 실패: 로그아웃 처리가 완료되지 않았습니다."));
        }
        m_market.clear_failure("/logout");
        QVERIFY(QFile::exists(paths::SESSION_STATE_FILE()));
        QVERIFY(QFile::exists(session_storage::TOKEN_FILE()));
        // Found by name among all cookies, since the page may set others as well.
        bool session_cookie = false;
        for (const auto &cookie : m_driver->get_cookies())
            session_cookie = session_cookie || cookie.name == "_kream_session";
        QVERIFY(session_cookie);
    }

    void blocking_login_logs_in_and_saves_the_session()
    {
        m_driver->navigate(m_market.url("/"));
        m_plugin->perform_login_sync(EMAIL, PASSWORD);
        QVERIFY(LoginManager(m_driver).is_logged_in());
        QVERIFY(QFile::exists(session_storage::TOKEN_FILE()));
        // No credentials are stored by the blocking login.
        QVERIFY(!off_the_interface_thread([this] { return m_store->read_entry(); }));
    }

    // The macro's re-login runs under the lease of its slot's tab: the other features get the browser
    // between the form's checks, and the run's stop ends the login at once.
    void blocking_login_gives_the_lease_up_and_ends_on_a_stop()
    {
        m_market.set_never_render("/login", true);
        BrowserLease lease(*m_driver, m_driver->current_window_handle());
        std::stop_source stop;
        std::atomic<bool> other_got_in = false;
        std::thread other([&] {
            BrowserLease theirs(*m_driver, {});
            other_got_in = true;
            stop.request_stop();
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(
            page::WaitTimeoutError,
            m_plugin->perform_login_sync(EMAIL, PASSWORD, PollOptions{.lease = &lease, .stop = stop.get_token()}));
        other.join();
        QVERIFY(other_got_in);
        // Without the stop the render wait and the form wait take 4 s.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(lease.is_held());
    }

    void blocking_login_without_a_form_raises()
    {
        m_market.set_never_render("/login", true);
        QVERIFY_THROWS_EXCEPTION(page::WaitTimeoutError, m_plugin->perform_login_sync(EMAIL, PASSWORD));
        QCOMPARE(m_market.received_count("login_count"), 0);
    }

    void saved_email_comes_from_the_store()
    {
        // Written after init() built the plugin, so the e-mail can only be found by a read at the
        // time of the call.
        off_the_interface_thread([this] { m_store->write_entry({EMAIL, PASSWORD}); });
        const auto email = off_the_interface_thread([this] { return m_plugin->get_saved_email(); });
        QCOMPARE(email, std::optional<QString>(EMAIL));
    }

    void saved_email_reaches_the_interface_thread()
    {
        off_the_interface_thread([this] { m_store->write_entry({EMAIL, PASSWORD}); });
        // The outer optional says whether an answer has come, the inner one whether an e-mail is
        // saved. With one level, "no answer yet" and "nothing saved" would look the same.
        std::optional<std::optional<QString>> answer;
        m_plugin->get_saved_email_async(this, [&answer](std::optional<QString> email) { answer = email; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<QString>(EMAIL));
        // Remembered from then on, so the blocking form needs no store either.
        QCOMPARE(m_plugin->get_saved_email(), std::optional<QString>(EMAIL));
    }

private:
    void log_in()
    {
        QSignalSpy status(m_plugin.get(), &LoginPlugin::login_status);
        m_plugin->start_credential_login(EMAIL, PASSWORD);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        QCOMPARE(status.at(0).at(0).value<LoginOutcome>().logged_in(), true);
        QTRY_VERIFY(!m_plugin->is_logging_in());
    }

    test::MarketplaceFixture m_market;
    test::HeadlessBrowser m_headless;
    IniConfig &m_config = m_headless.config();
    BrowserManager &m_browser = m_headless.manager();
    std::unique_ptr<InMemoryCredentialStore> m_memory_store;
    CredentialStore *m_store = nullptr;
    std::shared_ptr<webdriver::Session> m_driver;
    std::unique_ptr<LoginPlugin> m_plugin;
};

// Provides an event loop without a display, which the QTRY_ macros need. The .moc include below it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLoginPlugin)
#include "test_login_plugin.moc"
