#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A driver program (chromedriver) run as a child that takes everything it starts down with it:
// stopping it ends the whole tree, and so does the end of this program, however it ends. How that
// is enforced differs per system; see driver_process_posix.cpp and driver_process_windows.cpp.
namespace vorn::webdriver
{
class DriverProcess final
{
public:
    // Starts `program` (UTF-8 path) with `arguments`; its standard output and error are collected.
    // Throws std::runtime_error when the program cannot be started at all.
    DriverProcess(const std::string &program, const std::vector<std::string> &arguments);
    // Stops the process tree if that has not happened yet.
    ~DriverProcess();
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;

    // Waits until `ready` holds for the output so far, the program closes its output, or the time
    // is up; returns whether `ready` held.
    bool wait_for_output(const std::function<bool(const std::string &)> &ready, std::chrono::milliseconds timeout);
    // The output so far (the most recent part of it, when there was much).
    std::string output() const;

    // Asks the tree to end, waits up to `grace`, then kills what is left and reaps it. Safe to call
    // twice and from several threads.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // Ends the tree without waiting for anything, for a thread that must not block (a start being
    // cancelled from the window); stop() then still reaps it. Does nothing once stop() has begun.
    void abort() noexcept;

    // The process group (POSIX) or process id (Windows) of the tree, for diagnostics and tests.
    long long group_id() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
} // namespace vorn::webdriver
