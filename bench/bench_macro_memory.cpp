// What a long refusal storm costs in memory: the macro works 5 and then 50 pending items that the local
// marketplace refuses with a toast at every press, for two minutes each, with the product's timings.
// Every few seconds it sums the proportional memory (Pss of /proc/PID/smaps_rollup) of the browser's
// process tree (the driver and every Chromium process below it) and of this process, and keeps the peak.
// Throughput is the shop's count of continue presses in the window, per minute.
#include "app/macro/macro_plugin.h"
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "app/queue_manager.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "site/site.h"

#include "bench_support.h"
#include "program_on_shop.h"
#include "support/process_tree.h"
#include "support/shop_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using vorn::Json;

namespace
{
using bench::fail;
using bench::report;

// Runs the macro twice in one program, first with 5 items and then with 50, and compares what the
// two runs cost. Each run fills the shop and the queue, starts the macro, samples memory until the
// window closes, reads the shop's counters and only then stops the macro. The peaks travel back in
// a Storm, which is printed per run and at the end as a ratio between the runs.
const std::string EMAIL = "bench@vorn.test";
const std::string PASSWORD = "bench-pass-5521";
const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
constexpr auto WINDOW = 120s;
// A window of 120 s gives about 40 samples at most, since the time spent reading /proc comes on
// top of each pause.
constexpr auto SAMPLE_EVERY = 3s;

// Pss of one process in KiB; 0 when it is gone or unreadable.
long pss_kib(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    // Takes the first word of each line as the key. The match is on the whole word, so longer keys
    // that merely begin with Pss are passed over.
    while (rollup >> key)
    {
        if (key == "Pss:" && rollup >> value)
            return value;
        // Skips the rest of the line; without this the next word read would be the value or its
        // unit instead of a key.
        rollup.ignore(1 << 12, '\n');
    }
    // Also reached when the file could not be opened, so a process that ends between being listed
    // and being read adds nothing to the sum.
    return 0;
}

struct Sample
{
    int browser_processes = 0;
    long browser_kib = 0;
    long own_kib = 0;
};

Sample sample()
{
    Sample taken;
    for (const vorn::test::ProcessInfo &process : vorn::test::descendants())
    {
        ++taken.browser_processes;
        taken.browser_kib += pss_kib(process.pid);
    }
    taken.own_kib = pss_kib(getpid());
    return taken;
}

struct Storm
{
    // Each field holds its own maximum, so the three peaks may come from different moments of the
    // run.
    Sample peak;
    double presses_per_minute = 0;
};

Storm refusal_storm(bench::ProgramOnShop &setup, vorn::test::MarketplaceFixture &shop, int first_id, int count)
{
    Json products = Json::array();
    for (int n = 0; n < count; ++n)
        products.push_back(vorn::test::shop_product(std::to_string(first_id + n), "Dunk " + std::to_string(n)));
    shop.set_catalogue(products);
    const std::vector<std::string> refusals(400, CATEGORY_TOAST);
    vorn::QueueManager &queue = setup.controller->get_queue_manager();
    queue.clear();
    for (int n = 0; n < count; ++n)
    {
        const std::string id = std::to_string(first_id + n);
        shop.set_toasts(id, refusals);
        setup.controller->add_to_queue(vorn::test::queue_request(id, "Dunk " + id, {{"240", 1, 2}}));
    }

    Storm storm;
    if (!setup.controller->start_macro())
        fail("the macro did not start");
    const auto end = bench::Clock::now() + WINDOW;
    while (bench::Clock::now() < end)
    {
        const auto step = std::min<bench::Clock::duration>(SAMPLE_EVERY, end - bench::Clock::now());
        bench::wait_until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(step));
        const Sample now = sample();
        storm.peak.browser_processes = std::max(storm.peak.browser_processes, now.browser_processes);
        storm.peak.browser_kib = std::max(storm.peak.browser_kib, now.browser_kib);
        storm.peak.own_kib = std::max(storm.peak.own_kib, now.own_kib);
    }
    const Json received = shop.received();
    int presses = 0;
    for (int n = 0; n < count; ++n)
        presses += vorn::test::MarketplaceFixture::count_in(received, "continue_presses", std::to_string(first_id + n));
    storm.presses_per_minute = presses / std::chrono::duration<double, std::ratio<60>>(WINDOW).count();

    setup.controller->stop_macro();
    auto &macro = setup.plugins->macro();
    if (!bench::wait_until([&] { return !macro.is_running() && !macro.is_stopping(); }, 30s))
        fail("the stopped run did not end");
    return storm;
}

void report_storm(const std::string &prefix, const Storm &storm)
{
    report((prefix + "_browser_processes").c_str(), storm.peak.browser_processes, "processes");
    report((prefix + "_browser_pss").c_str(), double(storm.peak.browser_kib) / 1024.0, "MiB");
    report((prefix + "_vorn_pss").c_str(), double(storm.peak.own_kib) / 1024.0, "MiB");
    report((prefix + "_submissions").c_str(), storm.presses_per_minute, "per_minute");
}
} // namespace

int main(int argc, char **argv)
{
    bench::ShopProcess process(argc, argv);
    vorn::test::MarketplaceFixture &shop = process.shop;
    shop.name_as_site();
    shop.set_accounts({{EMAIL, PASSWORD}});

    bench::ProgramOnShop setup(EMAIL, PASSWORD);
    const Storm few = refusal_storm(setup, shop, 7001, 5);
    report_storm("macro_memory_5_items", few);
    const Storm many = refusal_storm(setup, shop, 8001, 50);
    report_storm("macro_memory_50_items", many);
    // The floor of 1 KiB keeps the division defined when no memory could be read in the small run.
    // Peaks of 900,000 and 300,000 KiB give a ratio of 3.
    report("macro_memory_browser_50_over_5", double(many.peak.browser_kib) / double(std::max(1L, few.peak.browser_kib)),
           "ratio");
    return 0;
}
