// One keyword search of a 50-card and of a 500-card page of the local marketplace in headless
// Chromium, the way the program runs it: the search plugin's request until its payload arrives. Also
// how much of that comes after the browser has shown the cards (reading the cards through our
// WebDriver client, building the summaries and the payload), and how many WebDriver commands one
// search sends, opening and closing its tab and the card wait included.
#include "app/search.h"
#include "app/search/search_plugin.h"
#include "bench_support.h"
#include "platform/config.h"
#include "site/search_gateway.h"

#include <future>

using namespace vorn;

namespace
{
// Above every page's card count, so that each search reads all of its cards.
constexpr int SEARCH_LIMIT = 1000;

struct Page
{
    int cards;
    int warmup_rounds;
    int rounds;
};

// A large page costs seconds a search with one command per field; fewer rounds keep the run short.
constexpr Page PAGES[] = {{50, 3, 25}, {500, 1, 7}};

Json catalogue(int cards)
{
    Json products = Json::array();
    for (int i = 0; i < cards; ++i)
    {
        const std::string id = std::to_string(100000 + i);
        products.push_back(Json{{"id", id},
                                {"brand", "Nike"},
                                {"name", "나이키 덩크 로우 레트로 " + id},
                                {"price", "129,000원"},
                                {"released", "2026-01-" + std::to_string(10 + i % 20)}});
    }
    return products;
}
} // namespace

int main(int argc, char **argv)
{
    bench::ShopProcess process(argc, argv);
    vorn::test::MarketplaceFixture &shop = process.shop;
    // The shop draws at once: the figures are about our side, not a delay the shop adds.
    shop.set_render_delay(0);

    vorn::test::HeadlessBrowser headless(QStringLiteral("[Search]\nlimit = %1\n").arg(QString::number(SEARCH_LIMIT)),
                                         bench::bench_browser());
    IniConfig &config = headless.config();
    BrowserManager &browser = headless.manager();
    browser.get_driver();

    const auto tally = bench::CommandTally::attach(
        "검색 결과 카드", {"vorn.infrastructure.webdriver_client", "vorn.infrastructure.search_gateway"});
    auto use_case = std::make_shared<SearchProductsUseCase>(
        std::make_shared<WebDriverProductSearchGateway>(browser, SearchGatewayTimings{}, 100, shop.origin()));
    SearchPlugin plugin(QStringLiteral("search"), browser, config, nullptr, use_case);

    std::promise<std::pair<bench::Clock::time_point, vorn::SearchPayload>> arrived;
    QObject::connect(
        &plugin, &SearchPlugin::search_result, &plugin,
        [&](const vorn::SearchPayload &payload) {
            arrived.set_value({bench::Clock::now(), payload});
        },
        Qt::DirectConnection);

    for (const Page &page : PAGES)
    {
        shop.set_catalogue(catalogue(page.cards));
        std::vector<double> totals;
        std::vector<double> after_cards;
        std::vector<double> commands;
        for (int round = 0; round < page.warmup_rounds + page.rounds; ++round)
        {
            arrived = {};
            auto result = arrived.get_future();
            tally->clear();
            const auto started = bench::Clock::now();
            plugin.search(QStringLiteral("Nike"));
            if (result.wait_for(std::chrono::minutes(5)) != std::future_status::ready)
                bench::fail("no payload within five minutes");
            const auto [finished, payload] = result.get();
            if (payload.error || payload.total != static_cast<std::size_t>(page.cards))
                bench::fail("unexpected payload: " + payload.error.value_or(std::to_string(payload.total) + " cards"));
            const auto cards_seen = tally->marked();
            if (!cards_seen)
                bench::fail("the cards were never found");
            if (round < page.warmup_rounds)
                continue;
            totals.push_back(bench::ms_between(started, finished));
            after_cards.push_back(bench::ms_between(*cards_seen, finished));
            commands.push_back(tally->commands());
        }

        const std::string prefix = "search_" + std::to_string(page.cards) + "_cards_";
        const auto name = [&](const char *figure) { return prefix + figure; };
        const double total = bench::median(totals);
        const double outside = bench::median(after_cards);
        bench::report(name("to_payload_median").c_str(), total, "ms");
        bench::report(name("outside_browser_median").c_str(), outside, "ms");
        bench::report(name("outside_browser_share").c_str(), 100.0 * outside / total, "percent");
        bench::report(name("webdriver_commands").c_str(), bench::median(commands), "commands");
    }
    browser.quit();
    return 0;
}
