/*
 * Gives tests two views of what was logged: a spdlog sink that keeps formatted records in memory,
 * and a reader that looks only at what the session log file gained after a starting offset. The
 * sink's queries copy the stored lines under the base class's mutex and search the copy, so
 * logging threads wait only for the copying.
 */
#include "support/log_capture.h"

#include "platform/logger.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vorn::test
{
std::shared_ptr<LogCapture> LogCapture::attach(const std::string &logger_name)
{
    auto capture = std::make_shared<LogCapture>();
    setup_logger(logger_name)->sinks().push_back(capture);
    return capture;
}

std::vector<std::string> LogCapture::lines()
{
    std::lock_guard lock(mutex_);
    return m_lines;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    m_lines.clear();
}

long LogCapture::count(const std::string &line)
{
    // mutex_ is not recursive and lines() locks it, so this method must not hold it already.
    const auto all = lines();
    return static_cast<long>(std::count(all.begin(), all.end(), line));
}

long LogCapture::count_starting(const std::string &prefix)
{
    const auto all = lines();
    return static_cast<long>(
        std::count_if(all.begin(), all.end(), [&prefix](const std::string &line) { return line.starts_with(prefix); }));
}

bool LogCapture::contains(const std::string &text) { return index_of(text) >= 0; }

long LogCapture::index_of(const std::string &text)
{
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        if (all[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    }
    return -1;
}

// base_sink calls this with mutex_ held; locking it here again would deadlock.
void LogCapture::sink_it_(const spdlog::details::log_msg &msg)
{
    m_lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                      std::string(msg.payload.data(), msg.payload.size()));
}

// m_path is declared before m_start, so it is set when its size is read. A file that does not
// exist yet has size 0 and is later read from its beginning.
LogTail::LogTail() : m_path(QString::fromStdString(session_log_path())), m_start(QFileInfo(m_path).size()) {}

QString LogTail::line_with(const QString &text) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
        return {};
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
    {
        if (line.contains(text))
            return line;
    }
    return {};
}
} // namespace vorn::test
