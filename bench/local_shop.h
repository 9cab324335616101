#pragma once

// What the catalogue benchmarks share: the local marketplace (tests/marketplace) as a child process,
// a headless browser on it, and a log sink that counts our WebDriver commands and notes when a
// given log line was written.
#include "domain/json.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/http_transport.h"
#include "infrastructure/logger.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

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

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

inline double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The marketplace program of this build tree (or VORN_MARKETPLACE), started empty, on a free port.
class LocalShop final
{
public:
    LocalShop()
    {
        QString program = qEnvironmentVariable("VORN_MARKETPLACE");
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/vorn_marketplace");
        m_process.start(program, {QStringLiteral("--empty"), QStringLiteral("--watch-stdin")});
        if (!m_process.waitForStarted(5000))
            fail("the local marketplace did not start: " + program.toStdString());
        while (m_port == 0 && m_process.waitForReadyRead(10000))
        {
            while (m_process.canReadLine())
            {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("listening 127.0.0.1:")))
                    m_port = line.section(QLatin1Char(':'), 1).toInt();
            }
        }
        if (m_port == 0)
            fail("the local marketplace did not say where it listens");
    }
    ~LocalShop()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    LocalShop(const LocalShop &) = delete;
    LocalShop &operator=(const LocalShop &) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // A control request; the answer's JSON, or the benchmark ends with the failure.
    vorn::Json request(vorn::webdriver::HttpMethod method, const std::string &path,
                       const vorn::Json &body = vorn::Json::object()) const
    {
        std::string reply;
        const long status = vorn::webdriver::http_request(
            method, origin() + path, method == vorn::webdriver::HttpMethod::get ? std::string() : body.dump(),
            {std::chrono::seconds(10), std::chrono::seconds(5)}, reply);
        if (status != 200)
            fail(path + " answered " + std::to_string(status) + ": " + reply);
        return reply.empty() ? vorn::Json() : vorn::Json::parse(reply, nullptr, false);
    }
    void control(const std::string &path, const vorn::Json &body) const
    {
        request(vorn::webdriver::HttpMethod::post, path, body);
    }
    vorn::Json received() const { return request(vorn::webdriver::HttpMethod::get, "/__control/received"); }

private:
    QProcess m_process;
    int m_port = 0;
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

inline const std::vector<std::string> MACHINE_ARGUMENTS = {
    "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"};
} // namespace bench
