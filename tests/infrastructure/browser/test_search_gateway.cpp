/*
 * Drives a real headless Chrome against a local marketplace fixture to check how product searches
 * are sent, how result cards are read and how the browser is left afterwards. One browser and one
 * fixture serve all the tests, and the fixture is reset and refilled before each, so counts of
 * received searches start afresh. Most tests search through a gateway built on the shared browser,
 * then compare the returned items, the requests the fixture recorded, or the window handles taken
 * before and after. The last two go through the plugin, which adds a signal and drops the results
 * of superseded searches.
 */
#include "application/search.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/config.h"
#include "infrastructure/search_gateway.h"
#include "presentation/plugins/search/search_plugin.h"
#include "support/marketplace_fixture.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
const std::vector<std::string> &MACHINE_ARGUMENTS = vorn::test::MACHINE_CHROME_ARGUMENTS;

// The brand, price and release date become card content or sort order in the fixture; the price is
// the same for all products, so tests tell them apart by id, name and date.
Json product(const std::string &id, const std::string &brand, const std::string &name, const std::string &released)
{
    return Json{{"id", id}, {"brand", brand}, {"name", name}, {"price", "129,000원"}, {"released", released}};
}

// Cards the shop does not make: each lacks something, or links oddly.
const char *const ODD_CARDS = "<a class='c' data-sdui-id='product_card/11'>"
                              "<div class='text_body' data-sdui-id='product_brand_name'><p>Brand only</p></div></a>"
                              "<a class='c' data-sdui-id='product_card/' href='/products/22/?ref=x'>"
                              "<div class='text_body'><p class='display_paragraph'>Dunk Low</p></div>"
                              "<div class='text_body'><p class='display_paragraph'>no digits 원</p></div>"
                              "<div class='text_body'><p class='display_paragraph'> 12,500원 </p></div>"
                              "<img class='full_width' src='' data-src='/lazy/22.png'></a>"
                              "<a class='c' data-sdui-id='card' data-id='  ' data-product-id='33'></a>"
                              "<a class='c' data-product-id=' 44 ' href='javascript:alert(1)'>"
                              "<img class='full_width' src='//cdn.test/44.png'></a>"
                              "<a class='c' href='javascript:void(0)'><p class='display_paragraph'>x</p></a>"
                              "<a class='c' href='/products/'></a>";
} // namespace

class TestSearchGateway final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        m_config.read_string(QStringLiteral("[Browser]\nheadless = true\n[Search]\nlimit = 100\n"));
        m_browser = std::make_unique<BrowserManager>(m_config, chrome_session_factory(), MACHINE_ARGUMENTS);
        m_browser->get_driver();
    }

    // Fills the shop with ids 1000 to 1009, released 2026-01-10 to 2026-01-19. Starting the days
    // at 10 keeps them two digits wide, so the dates stay well formed and a higher id is always
    // newer; the tests that expect 1009 first depend on this.
    void init()
    {
        m_market.reset();
        Json products = Json::array();
        for (int i = 0; i < 10; ++i)
            products.push_back(product(std::to_string(1000 + i), "Nike", "나이키 덩크 로우 " + std::to_string(i),
                                       "2026-01-" + std::to_string(10 + i)));
        m_market.set_catalogue(products);
    }

    void cleanupTestCase() { m_browser->quit(); }

    void sends_the_keyword_form_encoded_and_reads_cards()
    {
        WebDriverProductSearchGateway gateway(*m_browser, {}, 100, m_market.origin());
        const auto driver = m_browser->get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();

        // A limit of 0 does not mean "no items": all ten products come back.
        const auto items = gateway.search("나이키 덩크", 0);

        const auto searches = m_market.received()["searches"];
        QCOMPARE(searches.size(), size_t(1));
        // The raw query is compared, not the decoded keyword, to pin the form encoding itself:
        // UTF-8 bytes as %XX, the space as "+", and the fixed parameters in this order.
        QCOMPARE(searches[0]["raw_query"].get<std::string>(),
                 std::string("keyword=%EB%82%98%EC%9D%B4%ED%82%A4+%EB%8D%A9%ED%81%AC"
                             "&tab=products&sort=recency&stockout_invisible=true"));
        QCOMPARE(items.size(), size_t(10));
        QCOMPARE(items.front().product_id, std::string("1009")); // newest first
        // The product name lands in translated_name and the brand in original_name.
        QCOMPARE(items.front().translated_name, std::string("나이키 덩크 로우 9"));
        QCOMPARE(items.front().original_name, std::optional<std::string>("Nike"));
        QCOMPARE(items.front().price_text, std::string("129,000원"));
        QVERIFY(items.front().image_url && !items.front().image_url->empty());
        // The search tab is gone and the window that was current is current again.
        QCOMPARE(driver->window_handles(), before);
        QCOMPARE(driver->current_window_handle(), current);
    }

    void odd_keywords_arrive_intact_data()
    {
        QTest::addColumn<QString>("keyword");
        // Each special character here would change the query if sent unescaped: "&" would begin
        // another parameter, "#" would cut the rest off as a fragment, and "%20" and "+" would
        // both decode to spaces.
        QTest::newRow("query delimiters") << QStringLiteral("a&b=c#d%20e+f");
        QTest::newRow("quotes") << QStringLiteral("\"it's\" <b>");
        QTest::newRow("emoji") << QStringLiteral("👟 dunk");
        QTest::newRow("long") << QString(1000, QLatin1Char('x'));
    }

    void odd_keywords_arrive_intact()
    {
        QFETCH(QString, keyword);
        WebDriverProductSearchGateway gateway(*m_browser, {2s, 100ms}, 100, m_market.origin());
        // None of these keywords occurs in the catalogue, so the result must be empty; what
        // matters is the keyword the shop received.
        QVERIFY(gateway.search(keyword.toStdString(), 5).empty());
        const auto searches = m_market.received()["searches"];
        QCOMPARE(searches.size(), size_t(1));
        QCOMPARE(QString::fromStdString(searches[0]["keyword"].get<std::string>()), keyword);
    }

    void stops_at_the_limit()
    {
        WebDriverProductSearchGateway gateway(*m_browser, {}, 100, m_market.origin());
        const auto items = gateway.search("Nike", 3);
        QCOMPARE(items.size(), size_t(3));
        // Newest first, the three items are 1009, 1008 and 1007, so the limit keeps the head of
        // the list.
        QCOMPARE(items[2].product_id, std::string("1007"));
    }

    void a_page_without_cards_is_an_empty_result()
    {
        m_market.set_never_render("/search", true);
        WebDriverProductSearchGateway gateway(*m_browser, {1s, 100ms}, 100, m_market.origin());
        const auto driver = m_browser->get_driver();
        const auto before = driver->window_handles();
        // Cards that never appear end in an empty list, not an exception, and the search tab must
        // still be closed.
        QVERIFY(gateway.search("Nike", 10).empty());
        QCOMPARE(driver->window_handles(), before);
    }

    void reads_odd_cards_by_the_fallback_rules()
    {
        const auto driver = m_browser->get_driver();
        driver->navigate(m_market.url("/"));
        // The markup travels as a script argument, so its quotes need no escaping. The six cards
        // are found in document order, which makes parsed[n] the n-th card of ODD_CARDS.
        driver->execute_script("document.body.innerHTML = arguments[0];", Json::array({ODD_CARDS}));
        std::vector<std::optional<ProductSummary>> parsed;
        for (const auto &card : driver->find_elements(webdriver::By::css, "a.c"))
            parsed.push_back(WebDriverProductSearchGateway::parse_card(card, m_market.origin()));
        QCOMPARE(parsed.size(), size_t(6));

        QVERIFY(parsed[0]);
        // The id is the part of data-sdui-id after "product_card/". With no product name on the
        // card, the brand takes its place and original_name stays unset.
        QCOMPARE(parsed[0]->product_id, std::string("11"));
        QCOMPARE(parsed[0]->translated_name, std::string("Brand only"));
        QCOMPARE(parsed[0]->original_name, std::nullopt);
        QCOMPARE(parsed[0]->price_text, std::string(NO_PRICE_TEXT));
        QCOMPARE(parsed[0]->image_url, std::nullopt);

        QVERIFY(parsed[1]);
        // Nothing follows "product_card/" here, so the id comes from the link:
        // "/products/22/?ref=x" gives 22, without the slash and query.
        QCOMPARE(parsed[1]->product_id, std::string("22"));
        QCOMPARE(parsed[1]->translated_name, std::string("Dunk Low"));
        // A name without a brand gives an empty string, unlike the unset value of the first card.
        QCOMPARE(parsed[1]->original_name, std::optional<std::string>(""));
        // The text "no digits 원" is passed over as a price, and the blanks around the next one are
        // trimmed.
        QCOMPARE(parsed[1]->price_text, std::string("12,500원"));
        // Relative picture addresses lead to the site's own server.
        QCOMPARE(parsed[1]->image_url, std::optional<std::string>(m_market.origin() + "/lazy/22.png"));

        // The first identifier attribute with a value decides, even when it is only blanks.
        QVERIFY(!parsed[2]);
        QVERIFY(parsed[3]);
        // Blanks around " 44 " are trimmed, and an identifier attribute is enough even though the
        // link is a script.
        QCOMPARE(parsed[3]->product_id, std::string("44"));
        QCOMPARE(parsed[3]->translated_name, std::string(NO_NAME_TEXT));
        QCOMPARE(parsed[3]->image_url, std::optional<std::string>("http://cdn.test/44.png"));
        QVERIFY(!parsed[4]); // a script link names no product
        // A "/products/" link with nothing after it yields no id, so the card is dropped.
        QVERIFY(!parsed[5]);
    }

    void a_refused_tab_searches_in_the_current_window()
    {
        // The last argument stands in for opening a tab; returning no handle makes the gateway
        // search in the window it already has.
        WebDriverProductSearchGateway gateway(*m_browser, {}, 100, m_market.origin(),
                                              [](webdriver::Session &) { return std::optional<std::string>(); });
        const auto driver = m_browser->get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();
        QCOMPARE(gateway.search("Nike", 2).size(), size_t(2));
        QCOMPARE(driver->window_handles(), before);
        QCOMPARE(driver->current_window_handle(), current);
        // With no tab to close, the current window is left on the search page.
        QVERIFY(QString::fromStdString(driver->current_url()).contains(QStringLiteral("/search?keyword=Nike")));
    }

    void the_tab_is_closed_on_errors()
    {
        // An address the browser refuses makes opening the search page fail inside the search tab.
        WebDriverProductSearchGateway gateway(*m_browser, {}, 100, "no origin:");
        const auto driver = m_browser->get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();
        // The error must reach the caller, and the handle checks below show that the tab was
        // closed and the earlier window selected again on the way out.
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, gateway.search("Nike", 2));
        QCOMPARE(driver->window_handles(), before);
        QCOMPARE(driver->current_window_handle(), current);
    }

    void the_plugin_emits_only_the_newest_search()
    {
        // The delay keeps the first search unfinished while the second is requested, so its result
        // is already outdated when it arrives.
        m_market.set_render_delay("/search", 1500);
        auto use_case = std::make_shared<SearchProductsUseCase>(std::make_shared<WebDriverProductSearchGateway>(
            *m_browser, SearchGatewayTimings{}, 100, m_market.origin()));
        SearchPlugin plugin(QStringLiteral("search"), *m_browser, m_config, nullptr, use_case);
        QSignalSpy spy(&plugin, &SearchPlugin::search_result);

        plugin.search(QStringLiteral("  "));
        // A blank keyword is answered at once, before any event loop runs, and no request reaches
        // the shop.
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(0).value<Json>() == Json({{"error", "검색어를 입력해주세요."}}));
        QCOMPARE(m_market.received()["searches"].size(), size_t(0));

        plugin.search(QStringLiteral("로우 1"));
        plugin.search(QStringLiteral(" 로우 2 "));
        // Both searches must reach the shop, which shows that the older one is silenced rather
        // than never sent. The signal count of 2 is then the blank-keyword error plus the newest
        // result.
        QTRY_COMPARE_WITH_TIMEOUT(m_market.received()["searches"].size(), size_t(2), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 60000);
        const Json payload = spy.at(1).at(0).value<Json>();
        // The keyword comes back trimmed. Only "나이키 덩크 로우 2" contains it, hence one item with id
        // 1002.
        QCOMPARE(payload["keyword"].get<std::string>(), std::string("로우 2"));
        QCOMPARE(payload["total"].get<int>(), 1);
        QCOMPARE(payload["selected_index"].get<int>(), 0);
        QCOMPARE(payload["has_more"].get<bool>(), false);
        QCOMPARE(payload["items"][0]["id"].get<std::string>(), std::string("1002"));
        QCOMPARE(payload["items"][0]["original_name"].get<std::string>(), std::string("Nike"));
        // The first search finishes too, but says nothing.
        QTest::qWait(3000);
        QCOMPARE(spy.count(), 2);
    }

    void the_plugin_needs_its_use_case()
    {
        // A missing use case is rejected in the constructor, not at the first search.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SearchPlugin(QStringLiteral("search"), *m_browser, m_config, nullptr, nullptr));
    }

private:
    test::MarketplaceFixture m_market;
    IniConfig m_config;
    // Declared last so that it is destroyed first, while the configuration it was built from still
    // exists.
    std::unique_ptr<BrowserManager> m_browser;
};

QTEST_GUILESS_MAIN(TestSearchGateway)
#include "test_search_gateway.moc"
