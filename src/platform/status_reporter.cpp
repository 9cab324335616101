/*
 * Keeps one chain of reporters per thread: a ScopedStatusReporter remembers its predecessor and
 * puts it back when destroyed, so scopes must end in reverse order, on the thread that made them.
 */
#include "platform/status_reporter.h"

namespace vorn
{
namespace
{
thread_local const StatusReporter *current_reporter = nullptr;
} // namespace

ScopedStatusReporter::ScopedStatusReporter(StatusReporter reporter)
    : m_reporter(std::move(reporter)), m_previous(current_reporter)
{
    current_reporter = &m_reporter;
}

ScopedStatusReporter::~ScopedStatusReporter() { current_reporter = m_previous; }

void report_status(const QString &text)
{
    // Calling an empty std::function would throw.
    if (current_reporter && *current_reporter)
        (*current_reporter)(text);
}
} // namespace vorn
