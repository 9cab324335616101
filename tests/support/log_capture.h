#pragma once

#include <QString>
#include <QtGlobal>

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::test
{
// Collects the records of the loggers it is attached to as "level message" lines (spdlog's level
// names: "info", "warning", "error"), for tests that check exactly what a component logged.
class LogCapture final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // A capture attached to the named logger (prepared through setup_logger).
    static std::shared_ptr<LogCapture> attach(const std::string &logger_name);

    std::vector<std::string> lines();
    void clear();
    // Lines equal to `line`.
    long count(const std::string &line);
    // Lines that begin with `prefix`.
    long count_starting(const std::string &prefix);
    // Whether a line holds `text` anywhere, and the index of the first that does (-1 when none).
    bool contains(const std::string &text);
    long index_of(const std::string &text);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

// The lines the session log file received since this was constructed.
class LogTail final
{
public:
    LogTail();

    // The first such line that contains `text`, or an empty text.
    QString line_with(const QString &text) const;

private:
    QString m_path;
    qint64 m_start;
};
} // namespace vorn::test
