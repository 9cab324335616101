#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn::webdriver
{
// What a driver process writes to its standard output and error, as its reader thread collects it while
// others wait for a line. Only the latest part is kept: a driver that logs for hours must not fill memory.
class DriverOutput
{
public:
    static constexpr std::size_t MAX_KEPT = 64 * 1024;

    void append(std::string_view bytes);
    // Nothing more will come: whoever waits stops waiting.
    void close();
    // Waits until `ready` holds for the output, the output closes or `timeout` passes; whether it holds.
    bool wait_for(const std::function<bool(const std::string &)> &ready, std::chrono::milliseconds timeout) const;
    std::string text() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_text;
    bool m_closed = false;
};
} // namespace vorn::webdriver
