#pragma once

#include "browser/browser_lease.h"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <utility>

// Waiting on the browser: every wait that polls a page, and every pause between steps, goes through
// these two, so that the browser is free for the other features while nothing is sent and a stop
// request ends any wait at once.
namespace vorn
{
// Waits `duration` unless `stop` comes first; true when the whole wait passed.
bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token &stop = {});

struct PollOptions
{
    // Given up while sleeping between checks and taken back (switching to its tab) before the next one;
    // a tab that is gone by then ends the wait with the WebDriver error.
    BrowserLease *lease = nullptr;
    // Ends the wait early, with nothing.
    std::stop_token stop = {};
};

// Waits `duration` unless `options.stop` comes first, the lease (when the options name one) given up
// meanwhile and taken back after; true when the whole wait passed.
bool pause_unless_stopped(const PollOptions &options, std::chrono::milliseconds duration);

// Runs `check` at once and then every `interval` until it gives a value that tests true or `timeout` has
// passed, the last check falling on the deadline; then gives that value, or the empty one. Errors thrown
// by `check` end the wait.
template <typename Check>
auto poll(const PollOptions &options, std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
          Check check) -> decltype(check())
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        if (auto result = check())
            return result;
        const auto now = Clock::now();
        if (now >= deadline || options.stop.stop_requested())
            return {};
        const auto nap =
            std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(interval, deadline - now));
        pause_unless_stopped(options, nap);
    }
}

template <typename Check>
auto poll(std::chrono::milliseconds timeout, std::chrono::milliseconds interval, Check check) -> decltype(check())
{
    return poll(PollOptions{}, timeout, interval, std::move(check));
}
} // namespace vorn
