#include "browser/poll.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorn
{
bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token &stop)
{
    if (stop.stop_requested())
        return false;
    if (duration.count() <= 0)
        return true;
    if (!stop.stop_possible())
    {
        std::this_thread::sleep_for(duration);
        return true;
    }
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool pause_unless_stopped(const PollOptions &options, std::chrono::milliseconds duration)
{
    if (options.lease == nullptr)
        return sleep_unless_stopped(duration, options.stop);
    BrowserLease::Pause away(*options.lease);
    return sleep_unless_stopped(duration, options.stop);
}
} // namespace vorn
