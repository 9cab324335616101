// The storage-sale macro against the local marketplace in headless Chromium, with the product's real
// timings.
//
// One item that the shop accepts at once: the time from the start to "완료", and how much of it is
// ours (our code plus the browser's work) once the waits that the form's rules mandate on that path
// are taken out: the warning-layer and toast waits that run out because nothing shows, the polls of
// the form's waits, the completion poll. Those waits are found as the gaps between the worker's
// browser commands (every one of them gives the browser up for a poll interval or longer), so the
// figure does not rest on guessing how many polls a page took. Then ten items at once: the same
// figure per item (the success cooldowns being mandated waits too) and the program's peak memory.
// Both runs also count the WebDriver commands an item costs, from opening its tab to closing it.
#include "app/macro/macro_plugin.h"
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "app/queue_manager.h"
#include "browser/browser_manager.h"
#include "browser/http_transport.h"
#include "domain/queue_item.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "platform/logger.h"
#include "site/site.h"

#include "bench_support.h"
#include "program_on_shop.h"
#include "support/shop_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vorn::Json;

namespace
{
using bench::Clock;
using bench::fail;
using bench::report;

const std::string EMAIL = "bench@vorn.test";
const std::string PASSWORD = "bench-pass-5521";

// A gap between two browser commands of the worker this long is a wait, not work: the shortest
// wait of the form is its poll interval of 0.5 s.
constexpr auto WAIT_GAP = 300ms;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Notes when each WebDriver command of the macro worker ended and how long it took, from the
// client's own debug line "<command> <ms> ms".
class CommandTimeline final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    struct Command
    {
        Clock::time_point start;
        Clock::time_point end;
    };

    void clear()
    {
        std::lock_guard lock(mutex_);
        m_commands.clear();
    }
    std::vector<Command> commands()
    {
        std::lock_guard lock(mutex_);
        return m_commands;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.size() < 4 || text.substr(text.size() - 3) != " ms")
            return;
        const auto space = text.rfind(' ', text.size() - 4);
        if (space == std::string_view::npos)
            return;
        const double ms = std::strtod(std::string(text.substr(space + 1)).c_str(), nullptr);
        const auto end = Clock::now();
        // Only the macro's worker: the run has the browser to itself, but the login before it does not count.
        if (QThread::currentThread()->objectName() != QStringLiteral("vorn-macro-worker"))
            return;
        m_commands.push_back(
            {end - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)), end});
    }
    void flush_() override {}

private:
    std::vector<Command> m_commands;
};

// Sum of the gaps between consecutive commands up to `to` that are waits, not work. The timeline
// starts empty at the run's start.
Clock::duration waits_until(const std::vector<CommandTimeline::Command> &commands, Clock::time_point to)
{
    Clock::duration waits{};
    std::optional<Clock::time_point> previous_end;
    for (const auto &command : commands)
    {
        if (command.end > to)
            break;
        if (previous_end && command.start - *previous_end >= WAIT_GAP)
            waits += command.start - *previous_end;
        previous_end = command.end;
    }
    if (previous_end && to - *previous_end >= WAIT_GAP)
        waits += to - *previous_end;
    return waits;
}

Json product(const std::string &id) { return vorn::test::shop_product(id, "Dunk Low " + id); }

vorn::QueueRequest item(const std::string &id)
{
    return vorn::test::queue_request(id, "Dunk Low " + id, {{"240", 2, 2}, {"250", 1, 3}});
}

// Runs `count` items to the end with the product's timings and reports the figures under `prefix`.
void run_items(bench::ProgramOnShop &setup, vorn::test::MarketplaceFixture &shop, CommandTimeline &timeline,
               bench::CommandTally &tally, int first_id, int count, const char *prefix)
{
    Json products = Json::array();
    for (int n = 0; n < count; ++n)
        products.push_back(product(std::to_string(first_id + n)));
    shop.set_catalogue(products);

    vorn::QueueManager &queue = setup.controller->get_queue_manager();
    queue.clear();
    for (int n = 0; n < count; ++n)
        setup.controller->add_to_queue(item(std::to_string(first_id + n)));

    std::mutex mutex;
    std::vector<std::optional<Clock::time_point>> done_at(static_cast<std::size_t>(count));
    const auto connection = QObject::connect(
        &queue, &vorn::QueueManager::changed, &queue,
        [&](const vorn::QueueSnapshot &items) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < items.size() && i < done_at.size(); ++i)
                if (!done_at[i] && items[i].is_completed())
                    done_at[i] = now;
        },
        Qt::DirectConnection);

    timeline.clear();
    tally.clear();
    const long cpu_before = std::clock();
    const auto start = Clock::now();
    if (!setup.controller->start_macro())
        fail("the macro did not start");
    auto &macro = setup.plugins->macro();
    if (!bench::wait_until([&] { return !macro.is_running() && !setup.controller->is_macro_running(); },
                           std::chrono::seconds(60 + count * 40)))
        fail("the run did not end");
    const auto end = Clock::now();
    const int commands_sent = tally.commands();
    const double cpu_s = double(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    QObject::disconnect(connection);

    Clock::time_point last_done = start;
    for (const auto &at : done_at)
    {
        if (!at)
            fail("an item did not reach 완료");
        last_done = std::max(last_done, *at);
    }
    const Json received = shop.received();
    for (int n = 0; n < count; ++n)
        if (received["confirmed"].value(std::to_string(first_id + n), 0) != 1)
            fail("the shop did not confirm every item exactly once: " + received["confirmed"].dump());

    const auto commands = timeline.commands();
    Clock::duration browser_time{};
    for (const auto &command : commands)
        if (command.end <= last_done)
            browser_time += command.end - command.start;
    const auto to_done = last_done - start;
    const auto waits = waits_until(commands, last_done);
    const std::string name(prefix);
    report((name + "_start_to_done").c_str(), seconds(to_done), "s");
    report((name + "_mandated_waits").c_str(), seconds(waits), "s");
    report((name + "_browser_time").c_str(), seconds(browser_time), "s");
    report((name + "_process_cpu").c_str(), cpu_s, "s");
    report((name + "_start_to_end").c_str(), seconds(end - start), "s");
    report((name + "_rest_per_item").c_str(), seconds(to_done - waits) / count, "s");
    if (count == 1)
        report((name + "_webdriver_commands").c_str(), commands_sent, "commands");
    else
        report((name + "_webdriver_commands_per_item").c_str(), double(commands_sent) / count, "commands");
}
} // namespace

int main(int argc, char **argv)
{
    bench::ShopProcess process(argc, argv);
    vorn::test::MarketplaceFixture &shop = process.shop;
    shop.name_as_site();
    if (vorn::site::SITE_ORIGIN() != shop.origin())
        fail("the site origin was read before it was set");
    shop.set_accounts({{EMAIL, PASSWORD}});

    auto timeline = std::make_shared<CommandTimeline>();
    vorn::setup_logger("vorn.infrastructure.webdriver_client")->sinks().push_back(timeline);
    vorn::set_log_level("DEBUG");
    // Only the macro sends commands while a run is measured; the login before it is cleared away.
    const auto tally = bench::CommandTally::attach({}, {"vorn.infrastructure.webdriver_client"});

    bench::ProgramOnShop setup(EMAIL, PASSWORD);

    run_items(setup, shop, *timeline, *tally, 5001, 1, "macro_one_item");
    // Products of their own: what the shop received is counted over the whole session.
    run_items(setup, shop, *timeline, *tally, 6001, 10, "macro_ten_items");
    report("macro_peak_rss", double(vorn::test::peak_rss_kib()) / 1024.0, "MiB");
    return 0;
}
