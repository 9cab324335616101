#pragma once

#include <QString>

#include <functional>

// Short Korean texts for the window's message line from work deep inside a browser start (a driver
// download), which has no way to the window of its own.
namespace vorn
{
using StatusReporter = std::function<void(const QString &text)>;

// While one lives, report_status() on this thread goes to its reporter. The browser manager sets one
// around each browser start, so the session factory, whose signature tests share, needs no new parameter.
class ScopedStatusReporter final
{
public:
    explicit ScopedStatusReporter(StatusReporter reporter);
    ~ScopedStatusReporter();
    ScopedStatusReporter(const ScopedStatusReporter &) = delete;
    ScopedStatusReporter &operator=(const ScopedStatusReporter &) = delete;

private:
    StatusReporter m_reporter;
    const StatusReporter *m_previous;
};

// To the reporter of the innermost ScopedStatusReporter on this thread; dropped when there is none.
void report_status(const QString &text);
} // namespace vorn
