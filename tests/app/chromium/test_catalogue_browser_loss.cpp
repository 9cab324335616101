/*
 * Kills the chromedriver process under a running headless browser and checks that a detail fetch
 * and a search both report failure long before their own time limits. Each test starts the slow
 * operation, waits for a sign that it has got as far as the page, and only then kills the driver.
 * For the fetch the sign is a log line, for the search a request counted by the marketplace
 * fixture. As both tests leave a dead driver behind, init() provides a new one before each of
 * them.
 */
#include "app/search.h"
#include "app/search/search_plugin.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "site/product_detail_service.h"
#include "site/search_gateway.h"
#include "support/headless_browser.h"
#include "support/log_capture.h"
#include "support/marketplace_fixture.h"
#include "support/process_tree.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <future>

using namespace vorn;
using namespace std::chrono_literals;

// The browser dies while a search or a detail fetch waits for the page: each ends at once with its
// failure instead of waiting out its time limits, and nothing is reported as a fact about the shop.
class TestCatalogueBrowserLoss final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        m_log = test::LogCapture::attach("vorn.application.product_detail_service");
    }

    void init()
    {
        m_market.reset();
        m_market.set_catalogue(Json::array({Json{{"id", "1001"},
                                                 {"brand", "Nike"},
                                                 {"name", "나이키 덩크 로우"},
                                                 {"price", "129,000원"},
                                                 {"sizes", Json::array({"230", "240"})},
                                                 {"sell_panel", false}}}));
        m_log->clear();
        // The driver of the test before was killed, so it is dropped first; get_driver() then has
        // to start from nothing.
        m_browser.reset_driver();
        m_browser.get_driver();
    }

    void cleanupTestCase() { m_browser.reset_driver(); }

    void a_detail_fetch_fails_when_the_browser_dies()
    {
        ProductDetailTimings timings;
        timings.poll_interval = 100ms; // the product's limits otherwise: 45 s for a panel that never shows
        ProductDetailService service(m_browser, timings, m_market.origin());
        // The fetch needs a thread of its own, because this one watches the log and does the
        // killing. The future is declared after the service, so on an early return it is destroyed
        // first and waits for the fetch, which still uses the service by reference.
        auto fetch = std::async(std::launch::async, [&] { return service.fetch_detail(QStringLiteral("1001")); });

        QTRY_COMPARE_WITH_TIMEOUT(m_log->count("info [ProductDetailService] Sell button clicked successfully"), 2L,
                                  30000);
        kill_driver();

        // 15 s is far below the 45 s limit, so a fetch that is ready by now was ended by the loss
        // of the driver. get() then rethrows its exception on this thread.
        QCOMPARE(fetch.wait_for(15s), std::future_status::ready);
        QVERIFY_THROWS_EXCEPTION(ProductDetailError, fetch.get());
    }

    void a_search_fails_when_the_browser_dies()
    {
        // A results page that never renders keeps the search in its wait for cards until the kill.
        m_market.set_never_render("/search", true);
        auto use_case = std::make_shared<SearchProductsUseCase>(
            std::make_shared<WebDriverProductSearchGateway>(m_browser, SearchGatewayTimings{}, 100, m_market.origin()));
        SearchPlugin plugin(QStringLiteral("search"), m_browser, m_config, nullptr, use_case);
        QSignalSpy spy(&plugin, &SearchPlugin::search_result);

        plugin.search(QStringLiteral("Nike"));
        QTRY_COMPARE_WITH_TIMEOUT(m_market.received()["searches"].size(), std::size_t(1), 30000);
        kill_driver();

        // Well before the 12 s card wait would have run out.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 8000);
        const SearchPayload payload = spy.at(0).at(0).value<SearchPayload>();
        QVERIFY(payload.items.empty());
        QVERIFY(payload.error);
        QVERIFY(QString::fromStdString(*payload.error).startsWith(QStringLiteral("검색 중 오류가 발생했습니다: ")));
    }

private:
    static void kill_driver()
    {
        // Exactly one driver must be running, or the signal could hit the wrong process. SIGKILL
        // cannot be handled, so the driver gets no chance to close its session in good order.
        const auto drivers = test::pids_named(test::descendants(), "chromedriver");
        QCOMPARE(drivers.size(), std::size_t(1));
        QCOMPARE(::kill(drivers.front(), SIGKILL), 0);
    }

    test::MarketplaceFixture m_market;
    // Declared before m_config and m_browser, which are references into it.
    test::HeadlessBrowser m_headless{QStringLiteral("[Search]\nlimit = 100\n")};
    IniConfig &m_config = m_headless.config();
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<test::LogCapture> m_log;
};

QTEST_GUILESS_MAIN(TestCatalogueBrowserLoss)
#include "test_catalogue_browser_loss.moc"
