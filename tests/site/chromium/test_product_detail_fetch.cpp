#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "site/product_detail_service.h"
#include "site/search_gateway.h"
#include "support/headless_browser.h"
#include "support/log_capture.h"
#include "support/marketplace_fixture.h"
#include "support/test_support.h"

#include <QTest>

#include <algorithm>
#include <future>
#include <thread>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
const char *const SERVICE_LOGGER = "vorn.application.product_detail_service";
// Only the start of the line is fixed, because the handle that follows differs for each tab; lines
// are matched by this prefix.
const std::string OPENED_TAB_LINE = "info [ProductDetailService] New tab opened via modern API, handle=";

const QStringList SNEAKERS{QStringLiteral("230"), QStringLiteral("235"), QStringLiteral("FREE"),
                           QStringLiteral("free")};

// Short enough that every time-out case ends in seconds; long enough for a page of the local shop.
ProductDetailTimings quick_timings()
{
    // The object starts with the defaults, so a timing that is not set here keeps its normal
    // value.
    ProductDetailTimings timings;
    timings.product_page_load = 5s;
    // The sell panel gets a second wait of twice this length, so a panel that never appears costs
    // about 3 s: 1 s and then 2 s.
    timings.sell_panel_load = 1s;
    timings.storage_panel_load = 2s;
    timings.button_click = 2s;
    timings.size_elements_ready = 2s;
    timings.brand_delivery_check = 5s;
    timings.poll_interval = 100ms;
    return timings;
}

// Gives a product that can be sold, with FREE and free as sizes that differ only in case. An
// override replaces the whole value of its key or adds a new key: an empty sizes list removes all
// four sizes, while storage_sale set to false adds a field.
Json product(const std::string &id, const Json &overrides = Json::object())
{
    Json item{{"id", id},
              {"brand", "Nike"},
              {"name", "나이키 덩크 로우 " + id},
              {"price", "129,000원"},
              {"sizes", Json::array({"230", "235", "FREE", "free"})}};
    for (const auto &[key, value] : overrides.items())
        item[key] = value;
    return item;
}

// A label that is not a string makes get raise, which fails the calling test.
QStringList labels_of(const Json &list)
{
    QStringList labels;
    for (const auto &label : list)
        labels.append(QString::fromStdString(label.get<std::string>()));
    return labels;
}
} // namespace

class TestProductDetailFetch final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        m_driver = m_browser.get_driver();
        m_log = test::LogCapture::attach(SERVICE_LOGGER);
    }

    void init()
    {
        // The log is emptied because the tests compare exact line counts; lines left from an
        // earlier test or data row would be added to them.
        m_market.reset();
        m_log->clear();
        m_handles_before = m_driver->window_handles();
        m_window_before = m_driver->current_window_handle();
    }

    // Every fetch leaves the browser as it found it: its tab gone, the same window current.
    void cleanup()
    {
        QCOMPARE(m_driver->window_handles(), m_handles_before);
        QCOMPARE(m_driver->current_window_handle(), m_window_before);
    }

    void cleanupTestCase() { m_browser.quit(); }

    void an_available_product_gives_its_sizes_in_page_order()
    {
        m_market.set_catalogue(Json::array({product("1001")}));
        ProductDetailService service(m_browser, quick_timings(), m_market.origin());

        const Json payload = service.fetch(QStringLiteral(" 1001 ")).to_payload();

        QCOMPARE(payload["product_id"].get<std::string>(), std::string("1001"));
        QCOMPARE(labels_of(payload["sizes"]),
                 (QStringList{QStringLiteral("230"), QStringLiteral("235"), QStringLiteral("FREE")}));
        QCOMPARE(payload["storage_sale_available"].get<bool>(), true);
        QVERIFY(!payload.contains("storage_sale_message"));
        QCOMPARE(m_log->count("info [ProductDetailService] Storage sale button found"), 1L);
    }

    void each_unavailability_has_its_message_data()
    {
        QTest::addColumn<QString>("overrides");
        QTest::addColumn<QString>("message");
        // Overrides and messages are converted from UTF-8 explicitly, so texts outside ASCII
        // survive the way into the QString columns.
        const auto row = [](const char *name, const char *overrides, const char *message) {
            QTest::newRow(name) << QString::fromUtf8(overrides) << QString::fromUtf8(message);
        };
        // Each row changes one field of a product that could otherwise be sold, so the message can
        // be traced to a single step of the fetch.
        row("brand delivery", R"({"brand_delivery": true})", BRAND_DELIVERY_MESSAGE);
        row("disabled sell button", R"({"sell_button": "disabled"})", NO_SELL_BUTTON_MESSAGE);
        // A missing button and a disabled one give the same message.
        row("no sell button", R"({"sell_button": "none"})", NO_SELL_BUTTON_MESSAGE);
        row("sell panel never shown", R"({"sell_panel": false})", SELL_PANEL_FAILED_MESSAGE);
        // A panel without a single option counts as a panel that failed to load, not as a product
        // without size labels.
        row("sell panel without options", R"({"sizes": []})", SELL_PANEL_FAILED_MESSAGE);
        // All four sizes are blocked, because a fetch that can click any one of them would go on
        // to the next step.
        row("no option clickable", R"({"blocked_sizes": ["230", "235", "FREE", "free"]})", NO_SIZE_OPTION_MESSAGE);
        row("no bottom sheet", R"({"bottom_sheet": false})", NO_BOTTOM_SHEET_MESSAGE);
        row("no storage request", R"({"storage_sale": false})", NO_STORAGE_SALE_MESSAGE);
        // The options exist here, but labels of blanks or nothing are not sizes, hence a different
        // message from the row with an empty list.
        row("only blank size labels", R"({"sizes": [" ", ""]})", NO_SIZE_LABELS_MESSAGE);
    }

    void each_unavailability_has_its_message()
    {
        QFETCH(QString, overrides);
        QFETCH(QString, message);
        m_market.set_catalogue(Json::array({product("2002", Json::parse(overrides.toStdString()))}));
        ProductDetailService service(m_browser, quick_timings(), m_market.origin());

        const ProductDetailInfo info = service.fetch_detail(QStringLiteral("2002"));

        QCOMPARE(info.product_id(), QStringLiteral("2002"));
        QVERIFY(!info.is_available());
        QVERIFY(!info.storage_sale_available());
        QCOMPARE(info.message(), std::optional<QString>(message));
        QVERIFY(!info.has_sizes());
        const Json payload = ProductDetailResult::from_domain(info).to_payload();
        QCOMPARE(QString::fromStdString(payload["storage_sale_message"].get<std::string>()), message);
        QCOMPARE(payload["storage_sale_available"].get<bool>(), false);
        if (message == QString::fromUtf8(BRAND_DELIVERY_MESSAGE))
            QCOMPARE(m_log->count("info [ProductDetailService] Sell button clicked successfully"), 0L);
    }

    void a_late_sell_panel_is_found_by_the_second_wait()
    {
        m_market.set_catalogue(Json::array({product("3003")}));
        // Past the first wait (1 s), within the second (2 s); the bottom sheet takes as long again.
        m_market.set_panel_delay(1500);
        ProductDetailService service(m_browser, quick_timings(), m_market.origin());

        const ProductDetailInfo info = service.fetch_detail(QStringLiteral("3003"));

        QVERIFY(info.is_available());
        QCOMPARE(m_log->count("warning [ProductDetailService] Initial sell panel wait timed out, waiting longer for "
                              "CSR completion"),
                 1L);
        QCOMPARE(m_log->count("info [ProductDetailService] Sell panel loaded successfully after extended wait"), 1L);
    }

    void a_size_that_cannot_be_clicked_passes_to_the_next()
    {
        m_market.set_catalogue(Json::array({product("4004", {{"blocked_sizes", Json::array({"230"})}})}));
        ProductDetailService service(m_browser, quick_timings(), m_market.origin());

        const ProductDetailInfo info = service.fetch_detail(QStringLiteral("4004"));

        QVERIFY(info.is_available());
        // The label of the size that could not be clicked is still one of the product's sizes.
        QCOMPARE(info.size_labels().first(), QStringLiteral("230"));
        QCOMPARE(m_log->count("warning [ProductDetailService] Failed to click layout option 0"), 1L);
        QCOMPARE(m_log->count("info [ProductDetailService] Layout option 1 clicked successfully"), 1L);
    }

    void a_browser_error_still_closes_the_tab()
    {
        // An address the browser refuses makes opening the product page fail inside the detail tab.
        ProductDetailService service(m_browser, quick_timings(), "no origin:");
        QVERIFY_THROWS_EXCEPTION(ProductDetailError, service.fetch_detail(QStringLiteral("1001")));
    }

    void a_tab_closed_under_the_fetch_ends_it()
    {
        m_market.set_catalogue(Json::array({product("5005", {{"sell_panel", false}})}));
        ProductDetailTimings timings = quick_timings();
        timings.sell_panel_load = 20s; // would wait a minute for the panel
        ProductDetailService service(m_browser, timings, m_market.origin());

        auto fetch = std::async(std::launch::async, [&] { return service.fetch_detail(QStringLiteral("5005")); });
        // Someone else closes the detail tab while the fetch waits for the sell panel.
        std::string detail_tab;
        QTRY_VERIFY_WITH_TIMEOUT(m_log->count("info [ProductDetailService] Sell button clicked successfully") == 2,
                                 20000);
        {
            BrowserLease lease(*m_driver, {});
            for (const auto &handle : m_driver->window_handles())
                if (std::find(m_handles_before.begin(), m_handles_before.end(), handle) == m_handles_before.end())
                    detail_tab = handle;
            QVERIFY(!detail_tab.empty());
            lease.rebind(detail_tab);
            m_driver->close_window();
            lease.rebind(m_window_before);
        }
        QCOMPARE(fetch.wait_for(10s), std::future_status::ready);
        QVERIFY_THROWS_EXCEPTION(ProductDetailError, fetch.get());
    }

    void search_and_detail_at_once_each_work_in_their_own_tab()
    {
        Json products = Json::array();
        for (int i = 0; i < 5; ++i)
            products.push_back(product(std::to_string(6000 + i)));
        m_market.set_catalogue(products);
        // Both stay busy long enough to overlap: the search waits for its cards, the fetch for its panels.
        m_market.set_render_delay("/search", 1200);
        m_market.set_panel_delay(400);
        ProductDetailService service(m_browser, quick_timings(), m_market.origin());
        WebDriverProductSearchGateway gateway(m_browser, {5s, 100ms}, 100, m_market.origin());

        // Who starts first changes what each finds current and has to go back to.
        for (int round = 0; round < 4; ++round)
        {
            const bool detail_first = round % 2 == 1;
            const auto tabs_opened = [&] { return m_log->count_starting(OPENED_TAB_LINE); };
            const auto opened_before = tabs_opened();
            std::future<std::vector<ProductSummary>> search;
            if (!detail_first)
                search = std::async(std::launch::async, [&] { return gateway.search("Nike", 0); });
            auto detail =
                std::async(std::launch::async, [&] { return service.fetch_detail(QString::number(6000 + round)); });
            if (detail_first)
            {
                QTRY_VERIFY(tabs_opened() > opened_before);
                search = std::async(std::launch::async, [&] { return gateway.search("Nike", 0); });
            }
            const auto summaries = search.get();
            const ProductDetailInfo info = detail.get();
            QCOMPARE(summaries.size(), std::size_t(5));
            QCOMPARE(info.product_id(), QString::number(6000 + round));
            QVERIFY(info.is_available());
            QCOMPARE(info.size_labels().size(), qsizetype(3));
            // Each closed its own tab only, and the browser is left on a window that is still open
            // (which one depends on who finished first).
            QCOMPARE(m_driver->window_handles(), m_handles_before);
            std::string current;
            QVERIFY_THROWS_NO_EXCEPTION(current = m_driver->current_window_handle());
            QVERIFY(std::find(m_handles_before.begin(), m_handles_before.end(), current) != m_handles_before.end());
        }
        m_driver->switch_to_window(m_window_before);
    }

private:
    test::MarketplaceFixture m_market;
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_driver;
    std::shared_ptr<test::LogCapture> m_log;
    std::vector<std::string> m_handles_before;
    std::string m_window_before;
};

QTEST_GUILESS_MAIN(TestProductDetailFetch)
#include "test_product_detail_fetch.moc"
