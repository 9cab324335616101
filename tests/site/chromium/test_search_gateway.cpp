#include "app/search.h"
#include "app/search/search_plugin.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "site/search_cards.h"
#include "site/search_gateway.h"
#include "support/headless_browser.h"
#include "support/json_compare.h"
#include "support/marketplace_fixture.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
// The price is the same for every product, so the tests tell products apart by identifier and
// name, and the release date alone decides their place in a newest-first result.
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
        m_browser.get_driver();
    }

    // Runs before every test and every data row. The tests depend on the reset: they count
    // recorded searches from zero, and some of them slow down the search page or keep it from
    // rendering, which must not carry over.
    void init()
    {
        m_market.reset();
        Json products = Json::array();
        // Gives identifiers 1000 to 1009 with dates 2026-01-10 to 2026-01-19. The days always have
        // two digits, so sorting the dates as text equals sorting them by time, and 1009 is the
        // newest.
        for (int i = 0; i < 10; ++i)
            products.push_back(product(std::to_string(1000 + i), "Nike", "나이키 덩크 로우 " + std::to_string(i),
                                       "2026-01-" + std::to_string(10 + i)));
        m_market.set_catalogue(products);
    }

    void cleanupTestCase() { m_browser.quit(); }

    void sends_the_keyword_form_encoded_and_reads_cards()
    {
        WebDriverProductSearchGateway gateway(m_browser, {}, 100, m_market.origin());
        const auto driver = m_browser.get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();

        const auto items = gateway.search("나이키 덩크", 0);

        const auto searches = m_market.received()["searches"];
        QCOMPARE(searches.size(), size_t(1));
        QCOMPARE(searches[0]["raw_query"].get<std::string>(),
                 std::string("keyword=%EB%82%98%EC%9D%B4%ED%82%A4+%EB%8D%A9%ED%81%AC"
                             "&tab=products&sort=recency&stockout_invisible=true"));
        QCOMPARE(items.size(), size_t(10));
        QCOMPARE(items.front().product_id, std::string("1009")); // newest first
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
        // Each of these characters means something in a query string. Sent unescaped, the
        // ampersand would start a new parameter, the hash would cut off the rest, and %20 and the
        // plus sign would both arrive as blanks.
        QTest::newRow("query delimiters") << QStringLiteral("a&b=c#d%20e+f");
        QTest::newRow("quotes") << QStringLiteral("\"it's\" <b>");
        // This character lies outside the basic plane: it is a surrogate pair in the QString and
        // four bytes in UTF-8, so encoding it one UTF-16 unit at a time would break it.
        QTest::newRow("emoji") << QStringLiteral("👟 dunk");
        QTest::newRow("long") << QString(1000, QLatin1Char('x'));
    }

    void odd_keywords_arrive_intact()
    {
        QFETCH(QString, keyword);
        WebDriverProductSearchGateway gateway(m_browser, {2s, 100ms}, 100, m_market.origin());
        QVERIFY(gateway.search(keyword.toStdString(), 5).empty());
        const auto searches = m_market.received()["searches"];
        QCOMPARE(searches.size(), size_t(1));
        QCOMPARE(QString::fromStdString(searches[0]["keyword"].get<std::string>()), keyword);
    }

    void stops_at_the_limit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected");
        QTest::newRow("given") << 3 << 3;
        // Through the port as the use case calls it: a missing limit is the gateway's own default.
        QTest::newRow("zero") << 0 << 4;
        QTest::newRow("negative") << -1 << 4;
    }

    void stops_at_the_limit()
    {
        QFETCH(int, limit);
        QFETCH(int, expected);
        WebDriverProductSearchGateway gateway(m_browser, {}, 4, m_market.origin());
        ProductSearchGateway &port = gateway;
        const auto items = port.search("Nike", limit);
        QCOMPARE(items.size(), size_t(expected));
        QCOMPARE(items.back().product_id, std::to_string(1009 - expected + 1));
    }

    void a_page_without_cards_is_an_empty_result()
    {
        m_market.set_never_render("/search", true);
        WebDriverProductSearchGateway gateway(m_browser, {1s, 100ms}, 100, m_market.origin());
        const auto driver = m_browser.get_driver();
        const auto before = driver->window_handles();
        QVERIFY(gateway.search("Nike", 10).empty());
        QCOMPARE(driver->window_handles(), before);
    }

    void reads_odd_cards_by_the_fallback_rules()
    {
        const auto driver = m_browser.get_driver();
        driver->navigate(m_market.url("/"));
        driver->execute_script("document.body.innerHTML = arguments[0];", Json::array({ODD_CARDS}));
        std::vector<std::optional<ProductSummary>> parsed;
        for (const auto &card : search_cards_from_json(WebDriverProductSearchGateway::read_cards(*driver, "a.c")))
            parsed.push_back(summarize_search_card(card, m_market.origin()));
        QCOMPARE(parsed.size(), size_t(6));

        QVERIFY(parsed[0]);
        QCOMPARE(parsed[0]->product_id, std::string("11"));
        QCOMPARE(parsed[0]->translated_name, std::string("Brand only"));
        QCOMPARE(parsed[0]->original_name, std::nullopt);
        QCOMPARE(parsed[0]->price_text, std::string(NO_PRICE_TEXT));
        QCOMPARE(parsed[0]->image_url, std::nullopt);

        QVERIFY(parsed[1]);
        QCOMPARE(parsed[1]->product_id, std::string("22"));
        QCOMPARE(parsed[1]->translated_name, std::string("Dunk Low"));
        QCOMPARE(parsed[1]->original_name, std::optional<std::string>(""));
        QCOMPARE(parsed[1]->price_text, std::string("12,500원"));
        // Relative picture addresses lead to the site's own server.
        QCOMPARE(parsed[1]->image_url, std::optional<std::string>(m_market.origin() + "/lazy/22.png"));

        // The first identifier attribute with a value decides, even when it is only blanks.
        QVERIFY(!parsed[2]);
        QVERIFY(parsed[3]);
        QCOMPARE(parsed[3]->product_id, std::string("44"));
        QCOMPARE(parsed[3]->translated_name, std::string(NO_NAME_TEXT));
        QCOMPARE(parsed[3]->image_url, std::optional<std::string>("http://cdn.test/44.png"));
        QVERIFY(!parsed[4]); // a script link names no product
        QVERIFY(!parsed[5]);
    }

    // The cards are read by one page script; what it reads of a card must be what WebDriver's own
    // commands read of the same elements (element text, element attribute), however the page lays the
    // card out or hides parts of it.
    void the_page_script_reads_what_webdriver_reads_data()
    {
        // A row holds only markup and no expected values. The test works these out through
        // WebDriver, so a new layout can be covered by adding a row.
        QTest::addColumn<QString>("cards");
        QTest::newRow("the shop's card, relative addresses")
            << QStringLiteral("<a class='c' data-sdui-id='product_card/1' href='/products/1?x=1'>"
                              "<img class='full_width' src='/images/1.png' alt='x'>"
                              "<div class='text_body' data-sdui-id='product_card/1/product_brand_name'>"
                              "<p class='display_paragraph'>Nike</p></div>"
                              "<div class='text_body'><p class='display_paragraph'>나이키 덩크</p></div>"
                              "<div class='price-info-container'><p>129,000<span>원</span></p></div></a>");
        // Blanks are where a simple trim and WebDriver's element text drift apart: no-break,
        // zero-width and ideographic characters, and runs of tabs and line breaks in the source,
        // each need the same treatment in the script.
        QTest::newRow("blanks: no-break, zero-width, ideographic, tabs, line breaks")
            << QString::fromUtf8("<a class='c' data-sdui-id='product_card/2'>"
                                 "<div class='text_body' data-sdui-id='product_brand_name'>"
                                 "<p>\u00a0 Nike\u200b \u3000</p></div>"
                                 "<div class='text_body'><p class='display_paragraph'>\n\t Dunk \n  Low\t</p></div>"
                                 "<div class='price-info-container'>\u00a0129,000\u00a0원 </div></a>");
        // Paragraphs, br elements, blocks and list items all affect where the text breaks into
        // lines. The price container also stands before the name here, so the fields must be found
        // by selector and not by position.
        QTest::newRow("lines: paragraphs, breaks, blocks in the price")
            << QStringLiteral("<a class='c' data-sdui-id='product_card/3'>"
                              "<div class='price-info-container'><p>129,000원</p><p>즉시 구매가</p>"
                              "<div>a<br>b<br><br>c</div><ul><li>x</li><li>y</li></ul></div>"
                              "<div class='text_body'><p class='display_paragraph'>one<br>two</p></div></a>");
        // Covers several ways of hiding: display, visibility, opacity, a clipped box of no height
        // and the hidden attribute. They are applied to whole fields and also to single spans
        // inside a visible price, where just a part of the text may drop out.
        QTest::newRow("hidden parts") << QStringLiteral(
            "<a class='c' data-sdui-id='product_card/4'>"
            "<div class='text_body' data-sdui-id='product_brand_name' style='display:none'>"
            "<p>Hidden brand</p></div>"
            "<div class='text_body'><p class='display_paragraph' style='visibility:hidden'>"
            "invisible</p></div>"
            "<div class='text_body' style='opacity:0'><p class='display_paragraph'>1,000원</p></div>"
            "<div class='text_body' style='height:0;overflow:hidden'>"
            "<p class='display_paragraph'>2,000원</p></div>"
            "<div class='text_body' hidden><p class='display_paragraph'>3,000원</p></div>"
            "<div class='price-info-container'><p>4,000<span style='display:none'>x</span>"
            "<span style='visibility:hidden'>y</span><span style='opacity:0'>z</span>원</p>"
            "</div></a>");
        // Text as displayed can differ from text in the source: the transform shows nike as NIKE,
        // and white-space:pre keeps runs of blanks. The price is moved off to the left of the
        // page, which is not the same as being hidden by a style.
        QTest::newRow("styled text") << QStringLiteral(
            "<style>.up{text-transform:uppercase}.pre{white-space:pre}</style>"
            "<a class='c' data-sdui-id='product_card/5'>"
            "<div class='text_body' data-sdui-id='product_brand_name'><p class='up'>nike</p></div>"
            "<div class='text_body'><p class='display_paragraph pre'>  a   b  </p></div>"
            "<div class='price-info-container' style='position:absolute;left:-9999px'>"
            "5,000원</div></a>");
        // The name sits inside a closed details element, so it is not shown although no style of
        // its own hides it. The table adds cells in one row and a hidden cell next to a visible
        // one.
        QTest::newRow("closed details, table cells, capitalized")
            << QStringLiteral("<a class='c' data-sdui-id='product_card/10'>"
                              "<div class='text_body' data-sdui-id='product_brand_name'>"
                              "<p style='text-transform:capitalize'>new balance 990v6</p></div>"
                              "<details><summary>more</summary><div class='text_body'>"
                              "<p class='display_paragraph'>1,000원</p></div></details>"
                              "<div class='price-info-container'><table><tr><td>즉시</td><td>129,000원</td></tr>"
                              "<tr><td style='display:none'>x</td><td>-</td></tr></table></div></a>");
        // Each card is as wide as the clipping box, 200 pixels, so the second one starts where the
        // box ends and lies wholly outside it. The spacer of 5000 pixels pushes the last card far
        // below the window.
        QTest::newRow("a card scrolled out of a clipping box, a card far below")
            << QStringLiteral("<div style='width:200px;height:100px;overflow:hidden;white-space:nowrap'>"
                              "<a class='c' data-sdui-id='product_card/6' style='display:inline-block;width:200px'>"
                              "<div class='price-info-container'>6,000원</div></a>"
                              "<a class='c' data-sdui-id='product_card/7' style='display:inline-block;width:200px'>"
                              "<div class='price-info-container'>7,000원</div></a></div>"
                              "<div style='height:5000px'></div>"
                              "<a class='c' data-sdui-id='product_card/8'>"
                              "<div class='price-info-container'>8,000원</div></a>");
        // Mixes absent, empty and blank attributes with addresses that are relative, lack a scheme
        // or use another scheme. The last card has two pictures, and only the first may be
        // reported.
        QTest::newRow("attributes: odd, absent, blank")
            << QStringLiteral("<a class='c' data-sdui-id=' product_card/9 ' data-id='' data-product-id='  '"
                              " data-item-id='x' href=' /products/9/ '>"
                              "<img class='full_width' src='  ' data-src='/lazy.png'></a>"
                              "<a class='c' href='javascript:void(0)'><img class='full_width'></a>"
                              "<a class='c' href='//cdn.test/p?q=1#f'><img class='full_width' src='data:,x'"
                              " data-src=''></a>"
                              "<a class='c'><img class='full_width' src='file:///etc/passwd'>"
                              "<img class='full_width' src='/second.png'></a>");
    }

    void the_page_script_reads_what_webdriver_reads()
    {
        QFETCH(QString, cards);
        const auto driver = m_browser.get_driver();
        driver->navigate(m_market.url("/"));
        driver->execute_script("document.body.innerHTML = arguments[0];", Json::array({cards.toStdString()}));

        const auto first_text = [](const webdriver::Element &card, const char *selector) {
            const auto found = card.find_elements(webdriver::By::css, selector);
            return found.empty() ? std::string() : found.front().text();
        };
        const auto attribute = [](const webdriver::Element &element, const char *name) {
            return element.attribute(name).value_or(std::string());
        };
        Json expected = Json::array();
        using Gateway = WebDriverProductSearchGateway;
        for (const auto &card : driver->find_elements(webdriver::By::css, "a.c"))
        {
            Json lines = Json::array();
            for (const auto &line : card.find_elements(webdriver::By::css, Gateway::_PRICE_FALLBACK_SELECTOR))
                lines.push_back(line.text());
            const auto images = card.find_elements(webdriver::By::css, Gateway::_IMAGE_SELECTOR);
            expected.push_back(
                Json{{"brand", first_text(card, Gateway::_BRAND_NAME_SELECTOR)},
                     {"name", first_text(card, Gateway::_PRODUCT_NAME_SELECTOR)},
                     {"price", first_text(card, Gateway::_PRICE_SELECTOR)},
                     {"text_lines", lines},
                     {"image", images.empty() ? Json()
                                              : Json{{"src", attribute(images.front(), "src")},
                                                     {"data-src", attribute(images.front(), "data-src")}}},
                     {"data-sdui-id", attribute(card, "data-sdui-id")},
                     {"data-id", attribute(card, "data-id")},
                     {"data-product-id", attribute(card, "data-product-id")},
                     {"data-item-id", attribute(card, "data-item-id")},
                     {"href", attribute(card, "href")}});
        }
        const Json read = WebDriverProductSearchGateway::read_cards(*driver, "a.c");
        QVERIFY(!expected.empty());
        for (std::size_t i = 0; i < std::max(read.size(), expected.size()); ++i)
        {
            const Json got = i < read.size() ? read[i] : Json();
            const Json want = i < expected.size() ? expected[i] : Json();
            QVERIFY2(test::same_json_values(got, want),
                     ("card " + std::to_string(i) + ": " + got.dump() + " != " + want.dump()).c_str());
        }
    }

    void a_refused_tab_searches_in_the_current_window()
    {
        WebDriverProductSearchGateway gateway(m_browser, {}, 100, m_market.origin(),
                                              [](webdriver::Session &) { return std::optional<OpenedTab>(); });
        const auto driver = m_browser.get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();
        QCOMPARE(gateway.search("Nike", 2).size(), size_t(2));
        QCOMPARE(driver->window_handles(), before);
        QCOMPARE(driver->current_window_handle(), current);
        QVERIFY(QString::fromStdString(driver->current_url()).contains(QStringLiteral("/search?keyword=Nike")));
    }

    void the_tab_is_closed_on_errors()
    {
        // An address the browser refuses makes opening the search page fail inside the search tab.
        WebDriverProductSearchGateway gateway(m_browser, {}, 100, "no origin:");
        const auto driver = m_browser.get_driver();
        const auto before = driver->window_handles();
        const std::string current = driver->current_window_handle();
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, gateway.search("Nike", 2));
        QCOMPARE(driver->window_handles(), before);
        QCOMPARE(driver->current_window_handle(), current);
    }

    void the_plugin_emits_only_the_newest_search()
    {
        m_market.set_render_delay("/search", 1500);
        auto use_case = std::make_shared<SearchProductsUseCase>(
            std::make_shared<WebDriverProductSearchGateway>(m_browser, SearchGatewayTimings{}, 100, m_market.origin()));
        SearchPlugin plugin(QStringLiteral("search"), m_browser, m_config, nullptr, use_case);
        QSignalSpy spy(&plugin, &SearchPlugin::search_result);

        plugin.search(QStringLiteral("  "));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<SearchPayload>(), SearchPayload::failed("검색어를 입력해주세요."));
        QCOMPARE(m_market.received()["searches"].size(), size_t(0));

        plugin.search(QStringLiteral("로우 1"));
        plugin.search(QStringLiteral(" 로우 2 "));
        QTRY_COMPARE_WITH_TIMEOUT(m_market.received()["searches"].size(), size_t(2), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 60000);
        const SearchPayload payload = spy.at(1).at(0).value<SearchPayload>();
        QCOMPARE(payload.keyword, std::string("로우 2"));
        QCOMPARE(payload.total, std::size_t(1));
        QCOMPARE(payload.selected_index, 0);
        QCOMPARE(payload.has_more, false);
        QCOMPARE(payload.items.at(0).product_id, std::string("1002"));
        QCOMPARE(payload.items.at(0).original_name, std::optional<std::string>("Nike"));
        // The first search finishes too, but says nothing.
        QTest::qWait(3000);
        QCOMPARE(spy.count(), 2);
    }

    void the_plugin_needs_its_use_case()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SearchPlugin(QStringLiteral("search"), m_browser, m_config, nullptr, nullptr));
    }

private:
    test::MarketplaceFixture m_market;
    test::HeadlessBrowser m_headless{QStringLiteral("[Search]\nlimit = 100\n")};
    IniConfig &m_config = m_headless.config();
    BrowserManager &m_browser = m_headless.manager();
};

// The guiless main creates a core application, which supplies the event loop the waiting macros
// need without requiring a display.
QTEST_GUILESS_MAIN(TestSearchGateway)
#include "test_search_gateway.moc"
