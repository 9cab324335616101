#include "platform/logger.h"
#include "site/site.h"
#include "support/log_capture.h"

#include <QTest>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace vorn;

namespace
{
// Keeps the records of one logger, so the tests can read what the site module said.
const std::string LOCAL_ORIGIN = "http://127.0.0.1:8123";
} // namespace

class TestSite final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_sink = vorn::test::LogCapture::attach("vorn.infrastructure.site"); }
    void init() { m_sink->clear(); }

    void default_origin_when_no_override()
    {
        if (qEnvironmentVariableIsSet("KREAM_SITE_ORIGIN"))
            QSKIP("KREAM_SITE_ORIGIN is set in this environment");
        QCOMPARE(site::SITE_ORIGIN(), std::string("https://kream.co.kr"));
        QCOMPARE(site::SITE_HOST(), std::string("kream.co.kr"));
        QCOMPARE(site::home_url(), std::string("https://kream.co.kr/"));
    }

    void origin_override_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warned");
        const QString fallback = QStringLiteral("https://kream.co.kr");

        QTest::newRow("not set") << false << QString() << fallback << false;
        QTest::newRow("empty") << true << QString() << fallback << false;
        QTest::newRow("https origin") << true << QStringLiteral("https://kream.co.kr") << fallback << false;
        QTest::newRow("trailing slash, upper case") << true << QStringLiteral("HTTPS://Staging.Example.COM/")
                                                    << QStringLiteral("https://staging.example.com") << false;
        QTest::newRow("https with port") << true << QStringLiteral("https://staging.example.com:8443")
                                         << QStringLiteral("https://staging.example.com:8443") << false;
        QTest::newRow("https default port dropped")
            << true << QStringLiteral("https://kream.co.kr:443/") << fallback << false;
        QTest::newRow("http loopback v4")
            << true << QStringLiteral("http://127.0.0.1:8123/") << QStringLiteral("http://127.0.0.1:8123") << false;
        QTest::newRow("http loopback v4 range") << true << QStringLiteral("http://127.10.20.30:9000")
                                                << QStringLiteral("http://127.10.20.30:9000") << false;
        QTest::newRow("http localhost") << true << QStringLiteral("http://LocalHost:3000")
                                        << QStringLiteral("http://localhost:3000") << false;
        QTest::newRow("http loopback v6")
            << true << QStringLiteral("http://[::1]:8080/") << QStringLiteral("http://[::1]:8080") << false;

        QTest::newRow("http public host") << true << QStringLiteral("http://kream.co.kr") << fallback << true;
        QTest::newRow("http 128.0.0.1") << true << QStringLiteral("http://128.0.0.1:8123") << fallback << true;
        QTest::newRow("http host named like loopback")
            << true << QStringLiteral("http://127.0.0.1.evil.example") << fallback << true;
        QTest::newRow("http localhost subdomain")
            << true << QStringLiteral("http://localhost.evil.example") << fallback << true;
        QTest::newRow("http v6 not loopback") << true << QStringLiteral("http://[fe80::1]:80") << fallback << true;
        QTest::newRow("path") << true << QStringLiteral("https://example.com/kream") << fallback << true;
        QTest::newRow("double slash") << true << QStringLiteral("https://example.com//") << fallback << true;
        QTest::newRow("query") << true << QStringLiteral("https://example.com?x=1") << fallback << true;
        QTest::newRow("fragment") << true << QStringLiteral("https://example.com#top") << fallback << true;
        QTest::newRow("user info") << true << QStringLiteral("https://user@example.com") << fallback << true;
        QTest::newRow("backslash") << true << QStringLiteral("https://evil.example\\kream.co.kr") << fallback << true;
        QTest::newRow("other scheme") << true << QStringLiteral("ftp://example.com") << fallback << true;
        QTest::newRow("script scheme") << true << QStringLiteral("javascript://example.com") << fallback << true;
        QTest::newRow("no scheme") << true << QStringLiteral("example.com") << fallback << true;
        QTest::newRow("no host") << true << QStringLiteral("https://") << fallback << true;
        QTest::newRow("port zero") << true << QStringLiteral("https://example.com:0") << fallback << true;
        QTest::newRow("port too big") << true << QStringLiteral("https://example.com:65536") << fallback << true;
        QTest::newRow("empty port") << true << QStringLiteral("https://example.com:") << fallback << true;
        QTest::newRow("empty label") << true << QStringLiteral("https://example..com") << fallback << true;
        QTest::newRow("blank around") << true << QStringLiteral(" https://example.com") << fallback << true;
    }

    void origin_override()
    {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(bool, warned);

        const std::optional<std::string> override_value =
            set ? std::optional<std::string>(value.toStdString()) : std::nullopt;
        QCOMPARE(QString::fromStdString(site::resolve_site_origin(override_value)), expected);

        const auto lines = m_sink->lines();
        const bool has_warning =
            std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("warning ", 0) == 0; });
        QCOMPARE(has_warning, warned);
    }

    void rejected_origin_with_password_is_logged_without_it()
    {
        QCOMPARE(site::resolve_site_origin(std::string("https://seller:hunter2@evil.example/")),
                 std::string("https://kream.co.kr"));
        const auto lines = m_sink->lines();
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY(lines.front().find("evil.example") != std::string::npos);
        QVERIFY(lines.front().find("hunter2") == std::string::npos);
        QVERIFY(lines.front().find("seller") == std::string::npos);
    }

    void site_url_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("on_site");
        const QString kream = QStringLiteral("https://kream.co.kr");
        const QString local = QString::fromStdString(LOCAL_ORIGIN);

        QTest::newRow("page") << kream << QStringLiteral("https://kream.co.kr/products/1") << true;
        QTest::newRow("upper case host") << kream << QStringLiteral("https://KREAM.CO.KR") << true;
        QTest::newRow("subdomain") << kream << QStringLiteral("https://www.kream.co.kr/x?y=1") << true;
        QTest::newRow("other scheme same host") << kream << QStringLiteral("http://kream.co.kr/") << true;
        QTest::newRow("user info before site host") << kream << QStringLiteral("https://x@kream.co.kr/") << true;
        QTest::newRow("same letters, other domain") << kream << QStringLiteral("https://evilkream.co.kr/") << false;
        QTest::newRow("site host as subdomain")
            << kream << QStringLiteral("https://kream.co.kr.evil.example/") << false;
        QTest::newRow("site host in path") << kream << QStringLiteral("https://evil.example/kream.co.kr") << false;
        QTest::newRow("site host in query") << kream << QStringLiteral("https://evil.example?u=.kream.co.kr") << false;
        QTest::newRow("site host in fragment") << kream << QStringLiteral("https://evil.example#.kream.co.kr") << false;
        QTest::newRow("site host as user info")
            << kream << QStringLiteral("https://kream.co.kr@evil.example/") << false;
        QTest::newRow("backslash before at") << kream << QStringLiteral("https://evil.example\\@kream.co.kr/") << false;
        QTest::newRow("other port") << kream << QStringLiteral("https://kream.co.kr:8443/") << false;
        QTest::newRow("blank page") << kream << QStringLiteral("about:blank") << false;
        QTest::newRow("data url") << kream << QStringLiteral("data:text/html,https://kream.co.kr") << false;
        QTest::newRow("file url") << kream << QStringLiteral("file:///kream.co.kr/index.html") << false;
        QTest::newRow("empty") << kream << QString() << false;

        QTest::newRow("local page") << local << QStringLiteral("http://127.0.0.1:8123/login") << true;
        QTest::newRow("local other port") << local << QStringLiteral("http://127.0.0.1:9999/login") << false;
        QTest::newRow("local without port") << local << QStringLiteral("http://127.0.0.1/login") << false;
    }

    void site_url()
    {
        QFETCH(QString, origin);
        QFETCH(QString, url);
        QFETCH(bool, on_site);
        QCOMPARE(site::is_site_url(url.toStdString(), origin.toStdString()), on_site);
    }

    void site_cookie_domain_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("on_site");
        const QString kream = QStringLiteral("https://kream.co.kr");
        const QString local = QString::fromStdString(LOCAL_ORIGIN);

        QTest::newRow("host") << kream << QStringLiteral("kream.co.kr") << true;
        QTest::newRow("leading dot") << kream << QStringLiteral(".kream.co.kr") << true;
        QTest::newRow("dots and upper case") << kream << QStringLiteral("..KREAM.co.kr") << true;
        QTest::newRow("subdomain") << kream << QStringLiteral(".api.kream.co.kr") << true;
        QTest::newRow("same letters, other domain") << kream << QStringLiteral(".evilkream.co.kr") << false;
        QTest::newRow("site host as subdomain") << kream << QStringLiteral("kream.co.kr.evil.example") << false;
        QTest::newRow("parent domain") << kream << QStringLiteral(".co.kr") << false;
        QTest::newRow("empty") << kream << QString() << false;
        QTest::newRow("only dots") << kream << QStringLiteral("..") << false;
        QTest::newRow("local host, port not part of domains") << local << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("local other host") << local << QStringLiteral("localhost") << false;
    }

    void site_cookie_domain()
    {
        QFETCH(QString, origin);
        QFETCH(QString, domain);
        QFETCH(bool, on_site);
        QCOMPARE(site::is_site_cookie_domain(domain.toStdString(), origin.toStdString()), on_site);
    }

    void search_url_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("encoded");

        QTest::newRow("korean with blank")
            << QStringLiteral("나이키 덩크") << QStringLiteral("%EB%82%98%EC%9D%B4%ED%82%A4+%EB%8D%A9%ED%81%AC");
        QTest::newRow("ampersand and hash") << QStringLiteral("a&b #1") << QStringLiteral("a%26b+%231");
        QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("100%25");
        QTest::newRow("quotes") << QStringLiteral("\"큰따옴표\" '작은'")
                                << QStringLiteral(
                                       "%22%ED%81%B0%EB%94%B0%EC%98%B4%ED%91%9C%22+%27%EC%9E%91%EC%9D%80%27");
        QTest::newRow("emoji") << QStringLiteral("👟 조던") << QStringLiteral("%F0%9F%91%9F+%EC%A1%B0%EB%8D%98");
        QTest::newRow("unreserved kept") << QStringLiteral("A-z_0.9~") << QStringLiteral("A-z_0.9~");
        QTest::newRow("query syntax") << QStringLiteral("a+b/c?d=e&tab=x")
                                      << QStringLiteral("a%2Bb%2Fc%3Fd%3De%26tab%3Dx");
        QTest::newRow("empty") << QString() << QString();
    }

    void search_url()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, encoded);
        const std::string expected = "https://kream.co.kr/search?keyword=" + encoded.toStdString() +
                                     "&tab=products&sort=recency&stockout_invisible=true";
        QCOMPARE(site::search_url(keyword.toStdString(), "https://kream.co.kr"), expected);
    }

    void picture_addresses_are_made_absolute_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("absolute");

        QTest::newRow("root-relative") << QStringLiteral("/img/products/1.png")
                                       << QStringLiteral("https://kream.co.kr/img/products/1.png");
        QTest::newRow("with query") << QStringLiteral("/img/1.png?type=m&w=180")
                                    << QStringLiteral("https://kream.co.kr/img/1.png?type=m&w=180");
        QTest::newRow("path-relative") << QStringLiteral("img/1.png")
                                       << QStringLiteral("https://kream.co.kr/img/1.png");
        QTest::newRow("protocol-relative") << QStringLiteral("//kream-phinf.pstatic.net/a.png")
                                           << QStringLiteral("https://kream-phinf.pstatic.net/a.png");
        QTest::newRow("blanks around") << QStringLiteral(" /img/1.png\n")
                                       << QStringLiteral("https://kream.co.kr/img/1.png");
        QTest::newRow("absolute https stays") << QStringLiteral("https://kream-phinf.pstatic.net/상품.png")
                                              << QStringLiteral("https://kream-phinf.pstatic.net/상품.png");
        QTest::newRow("absolute http stays")
            << QStringLiteral("http://img.example/a.png") << QStringLiteral("http://img.example/a.png");
        QTest::newRow("data stays") << QStringLiteral("data:image/png;base64,AAAA")
                                    << QStringLiteral("data:image/png;base64,AAAA");
        QTest::newRow("javascript stays")
            << QStringLiteral("javascript:alert(1)") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("colon after a slash is a path")
            << QStringLiteral("/img/a:b.png") << QStringLiteral("https://kream.co.kr/img/a:b.png");
        QTest::newRow("blank") << QStringLiteral("  ") << QString();
    }

    void picture_addresses_are_made_absolute()
    {
        QFETCH(QString, address);
        QFETCH(QString, absolute);
        QCOMPARE(QString::fromStdString(site::absolute_site_address(address.toStdString(), "https://kream.co.kr")),
                 absolute);
    }

    void page_urls()
    {
        const std::string origin = LOCAL_ORIGIN;
        QCOMPARE(site::home_url(origin), origin + "/");
        QCOMPARE(site::login_url(origin), origin + "/login");
        QCOMPARE(site::logout_url(origin), origin + "/logout");
        QCOMPARE(site::product_url("12345", origin), origin + "/products/12345");
        QCOMPARE(site::inventory_url("12345", origin), origin + "/inventory/12345");
        // An identifier taken from a page stays inside its own path segment.
        QCOMPARE(site::product_url("1/../../logout?x#y", origin), origin + "/products/1%2F..%2F..%2Flogout%3Fx%23y");
        QCOMPARE(site::inventory_url("9 9", origin), origin + "/inventory/9%209");
    }

private:
    std::shared_ptr<vorn::test::LogCapture> m_sink;
};

QTEST_GUILESS_MAIN(TestSite)
#include "test_site.moc"
