#include "browser/browser_manager.h"
#include "browser/webdriver_client.h"
#include "platform/config.h"
#include "site/login_manager.h"
#include "site/page_helpers.h"
#include "support/headless_browser.h"
#include "support/marketplace_fixture.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTest>

using namespace vorn;
using webdriver::By;

namespace
{
// Payload {"type":"access"}: a token the storage rule accepts.
const char *const ACCESS_TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJ0eXBlIjoiYWNjZXNzIn0.c2lnbmF0dXJl";

const char *const ADD_LOGIN_FORM = "var email = document.createElement('input'); email.type = 'email';"
                                   "var password = document.createElement('input'); password.type = 'password';"
                                   "document.body.appendChild(email); document.body.appendChild(password);";
const char *const ADD_MYPAGE_LINK = "var link = document.createElement('a'); link.href = '/mypage';"
                                    "link.textContent = 'my'; document.body.appendChild(link);";

enum class Page
{
    site_home,
    site_login,
    other_host,
    blank,
};

// A session that no driver stands behind: every command fails as with a browser that is gone.
std::shared_ptr<webdriver::Session> gone_browser()
{
    return std::make_shared<webdriver::Session>("http://127.0.0.1:1", "gone");
}
} // namespace

Q_DECLARE_METATYPE(Page)

class TestLoginManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        m_market.set_accounts({{"seller@example.com", "right-password-1"}});
        m_driver = m_browser.get_driver();
    }

    void cleanupTestCase()
    {
        m_driver.reset();
        m_browser.quit();
        m_market.stop();
    }

    void decision_follows_the_rules_in_order_data()
    {
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("cookie_name");
        QTest::addColumn<QString>("cookie_value");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("login_form");
        QTest::addColumn<bool>("sign");
        QTest::addColumn<bool>("expected");

        const QString none;
        QTest::newRow("login page beats a session cookie") << Page::site_login << QStringLiteral("sessionid")
                                                           << QStringLiteral("abc") << true << false << true << false;
        QTest::newRow("listed cookie name in another letter case")
            << Page::site_home << QStringLiteral("Auth_Token") << QStringLiteral("v") << false << false << false
            << true;
        QTest::newRow("cookie name merely containing session")
            << Page::site_home << QStringLiteral("MySessionKey") << QStringLiteral("v") << false << false << false
            << true;
        QTest::newRow("session cookie on another domain") << Page::other_host << QStringLiteral("sessionid")
                                                          << QStringLiteral("v") << false << false << false << false;
        QTest::newRow("session cookie with an empty value")
            << Page::site_home << QStringLiteral("sessionid") << QString() << false << false << false << false;
        QTest::newRow("cookie of another kind")
            << Page::site_home << QStringLiteral("theme") << QStringLiteral("dark") << false << false << false << false;
        QTest::newRow("session cookie decides before the login form")
            << Page::site_home << QStringLiteral("user_session") << QStringLiteral("v") << false << true << false
            << true;
        QTest::newRow("login form beats a storage token and signs")
            << Page::site_home << none << none << true << true << true << false;
        QTest::newRow("storage token on the site") << Page::site_home << none << none << true << false << false << true;
        QTest::newRow("storage token on another host")
            << Page::other_host << none << none << true << false << false << false;
        QTest::newRow("logged-in sign") << Page::other_host << none << none << false << false << true << true;
        QTest::newRow("nothing on the site") << Page::site_home << none << none << false << false << false << false;
        QTest::newRow("blank page") << Page::blank << none << none << false << false << false << false;
    }

    void decision_follows_the_rules_in_order()
    {
        QFETCH(Page, page);
        QFETCH(QString, cookie_name);
        QFETCH(QString, cookie_value);
        QFETCH(bool, token);
        QFETCH(bool, login_form);
        QFETCH(bool, sign);
        QFETCH(bool, expected);

        open(page);
        if (!cookie_name.isEmpty())
        {
            webdriver::Cookie cookie;
            cookie.name = cookie_name.toStdString();
            cookie.value = cookie_value.toStdString();
            m_driver->add_cookie(cookie);
        }
        if (token)
            m_driver->execute_script("localStorage.setItem('accessToken', 'Bearer ' + arguments[0]);",
                                     Json::array({ACCESS_TOKEN}));
        if (login_form)
            m_driver->execute_script(ADD_LOGIN_FORM);
        if (sign)
            m_driver->execute_script(ADD_MYPAGE_LINK);

        LoginManager manager(m_driver, m_market.origin());
        QCOMPARE(manager.is_logged_in(), expected);
    }

    void storage_token_counts_only_on_the_site_host()
    {
        open(Page::site_home);
        m_driver->execute_script("localStorage.setItem('accessToken', 'Bearer ' + arguments[0]);",
                                 Json::array({ACCESS_TOKEN}));
        LoginManager manager(m_driver, m_market.origin());
        QVERIFY(manager.check_token_based_login());

        open(Page::blank);
        QVERIFY(!manager.check_token_based_login());
    }

    void real_login_is_recognised_and_dropped_login_is_not()
    {
        open(Page::site_home);
        log_in_through_the_form("seller@example.com", "right-password-1");
        LoginManager manager(m_driver, m_market.origin());
        QVERIFY(manager.is_logged_in());

        m_market.drop_login();
        m_driver->navigate(m_market.url("/mypage"));
        page::wait_for_element(*m_driver, By::css, "div.login-btn-box button", 5);
        QVERIFY(!manager.is_logged_in());
    }

    void gone_browser_fails_every_rule_but_the_storage_rule()
    {
        LoginManager manager(gone_browser(), m_market.origin());
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.is_logged_in());
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.check_session_cookies());
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.has_login_form());
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, manager.has_logout_indicators());
        QVERIFY(!manager.check_token_based_login());
    }

    void logout_lands_on_home()
    {
        open(Page::site_home);
        log_in_through_the_form("seller@example.com", "right-password-1");
        LoginManager manager(m_driver, m_market.origin());
        QVERIFY(manager.logout());
        QCOMPARE(m_driver->current_url(), m_market.url("/"));
        QVERIFY(!manager.is_logged_in());
    }

    void logout_that_does_not_land_fails_after_its_wait()
    {
        open(Page::site_home);
        log_in_through_the_form("seller@example.com", "right-password-1");
        m_market.set_failure("/logout", 500);
        LoginManager manager(m_driver, m_market.origin(), std::chrono::milliseconds(1200));
        QElapsedTimer waited;
        waited.start();
        const bool logged_out = manager.logout();
        const qint64 elapsed = waited.elapsed();
        m_market.clear_failure("/logout");
        QVERIFY(!logged_out);
        QVERIFY(elapsed >= 1200);
        QCOMPARE(m_driver->current_url(), m_market.url("/logout"));
    }

private:
    void open(Page page)
    {
        switch (page)
        {
        case Page::site_home:
            m_driver->navigate(m_market.url("/"));
            break;
        case Page::site_login:
            m_driver->navigate(m_market.url("/login"));
            break;
        case Page::other_host:
            m_driver->navigate("http://localhost:" + std::to_string(m_market.port()) + "/");
            break;
        case Page::blank:
            m_driver->navigate("about:blank");
            m_driver->delete_all_cookies();
            return;
        }
        page::wait_for_csr_ready(*m_driver, 5.0);
        m_driver->delete_all_cookies();
        m_driver->execute_script("localStorage.clear(); sessionStorage.clear();");
    }

    void log_in_through_the_form(const std::string &email, const std::string &password)
    {
        m_driver->navigate(m_market.url("/login"));
        page::wait_for_element(*m_driver, By::css, "input[type='email']", 5).send_keys(email);
        page::wait_for_element(*m_driver, By::css, "input[type='password']", 5).send_keys(password);
        page::wait_for_element(*m_driver, By::css, "div.login-btn-box button", 5).click();
        QTRY_COMPARE_WITH_TIMEOUT(m_driver->current_url(), m_market.url("/"), 5000);
        page::wait_for_csr_ready(*m_driver, 5.0);
    }

    test::MarketplaceFixture m_market;
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_driver;
};

QTEST_GUILESS_MAIN(TestLoginManager)
#include "test_login_manager.moc"
