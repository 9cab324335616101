// One product detail fetch of a product with storage sale on the local marketplace in headless
// Chromium, with the program's own time limits: how long it takes and how many WebDriver commands
// it sends.
#include "bench_support.h"
#include "platform/config.h"
#include "site/product_detail_service.h"

using namespace vorn;

namespace
{
// Fetches the same product again and again through one service and one browser, which is opened
// before any clock runs. Each round clears the tally, times fetch_detail and checks the answer
// before its time and command count may enter the medians. The first rounds are checked but not
// kept, so they warm things up without touching the figures.
constexpr int WARMUP_ROUNDS = 3;
constexpr int ROUNDS = 25;
} // namespace

int main(int argc, char **argv)
{
    bench::ShopProcess process(argc, argv);
    vorn::test::MarketplaceFixture &shop = process.shop;
    const Json sizes = Json::array({"230", "235", "240", "245", "250", "255", "260", "265", "270", "275", "280"});
    shop.set_catalogue(Json::array({Json{{"id", "112233"},
                                         {"brand", "Nike"},
                                         {"name", "나이키 덩크 로우 레트로 블랙"},
                                         {"price", "129,000원"},
                                         {"sizes", sizes}}}));
    shop.set_render_delay(0);
    shop.set_panel_delay(0);

    vorn::test::HeadlessBrowser headless({}, bench::bench_browser());
    BrowserManager &browser = headless.manager();
    browser.get_driver();

    const auto tally = bench::CommandTally::attach({}, {"vorn.infrastructure.webdriver_client"});
    ProductDetailService service(browser, ProductDetailTimings{}, shop.origin());

    std::vector<double> times;
    std::vector<double> commands;
    for (int round = 0; round < WARMUP_ROUNDS + ROUNDS; ++round)
    {
        tally->clear();
        const auto started = bench::Clock::now();
        const ProductDetailInfo info = service.fetch_detail(QStringLiteral("112233"));
        const auto finished = bench::Clock::now();
        if (!info.is_available() || info.sizes().size() != sizes.size())
            bench::fail("unexpected detail: " + info.to_dict().dump());
        if (round < WARMUP_ROUNDS)
            continue;
        times.push_back(bench::ms_between(started, finished));
        commands.push_back(tally->commands());
    }
    browser.quit();

    bench::report("detail_available_fetch_median", bench::median(times), "ms");
    bench::report("detail_available_webdriver_commands", bench::median(commands), "commands");
    return 0;
}
