#pragma once

// What the catalogue benchmarks share beside the tests' helpers: the figures' output, a headless browser
// on the local marketplace (tests/support/marketplace_fixture.h), and a log sink that counts our WebDriver commands and
// notes when a given log line was written.
#include "browser/browser_manager.h"
#include "domain/json.h"
#include "platform/logger.h"
#include "support/headless_browser.h"
#include "support/marketplace_fixture.h"
#include "support/measure.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bench
{
using Clock = std::chrono::steady_clock;
using vorn::test::median;

inline void report(const char *name, double value, const char *unit)
{
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

[[noreturn]] inline void fail(const std::string &why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

inline double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The local marketplace of this build tree, started empty on a free port; the benchmark ends where it
// does not come up.
inline void start_shop(vorn::test::MarketplaceFixture &shop)
{
    if (!shop.start())
        fail("the local marketplace did not start: " + shop.error().toStdString());
}

// What a benchmark against the local marketplace starts with: a throw-away home for the program's data
// folder (and its session log), set before the application reads it, the application, and the shop,
// started.
struct ShopProcess
{
    QTemporaryDir home;
    const bool home_set;
    QCoreApplication app;
    vorn::test::MarketplaceFixture shop;

    ShopProcess(int &argc, char **argv) : home_set(qputenv("HOME", home.path().toUtf8())), app(argc, argv)
    {
        start_shop(shop);
    }
};

// Counts the WebDriver client's commands and notes the time of the first line holding `mark`.
class CommandTally final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit CommandTally(std::string mark = {}) : m_mark(std::move(mark)) {}

    void clear()
    {
        std::lock_guard lock(mutex_);
        m_commands = 0;
        m_marked.reset();
    }
    int commands()
    {
        std::lock_guard lock(mutex_);
        return m_commands;
    }
    std::optional<Clock::time_point> marked()
    {
        std::lock_guard lock(mutex_);
        return m_marked;
    }

    // Attaches to the named loggers; the level must let debug lines through.
    static std::shared_ptr<CommandTally> attach(std::string mark, const std::vector<std::string> &loggers)
    {
        auto tally = std::make_shared<CommandTally>(std::move(mark));
        for (const auto &name : loggers)
            vorn::setup_logger(name)->sinks().push_back(tally);
        vorn::set_log_level("DEBUG");
        return tally;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        const std::string_view logger(msg.logger_name.data(), msg.logger_name.size());
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (logger == "vorn.infrastructure.webdriver_client" && text.find(" ms") != std::string_view::npos &&
            text.find("failed") == std::string_view::npos)
            ++m_commands;
        if (!m_marked && !m_mark.empty() && text.find(m_mark) != std::string_view::npos)
            m_marked = Clock::now();
    }
    void flush_() override {}

private:
    const std::string m_mark;
    int m_commands = 0;
    std::optional<Clock::time_point> m_marked;
};

// Headless Chromium as the program starts it, with the arguments a machine without network needs.
inline vorn::BrowserManager::SessionFactory bench_browser()
{
    const QString chrome = qEnvironmentVariable("VORN_BENCH_CHROME", QStringLiteral("/usr/bin/chromium"));
    return vorn::chrome_session_factory(chrome);
}
} // namespace bench
