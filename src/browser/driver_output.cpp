/*
 * Collects output in one mutex-guarded buffer, where each append and the close wake waiters to
 * test it again.
 */
#include "browser/driver_output.h"

namespace vorn::webdriver
{
void DriverOutput::append(std::string_view bytes)
{
    const std::lock_guard lock(m_mutex);
    m_text.append(bytes);
    // Cutting to half, say 65537 bytes to the newest 32768, avoids erasing again on every later
    // append.
    if (m_text.size() > MAX_KEPT)
        m_text.erase(0, m_text.size() - MAX_KEPT / 2);
    m_changed.notify_all();
}

void DriverOutput::close()
{
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

bool DriverOutput::wait_for(const std::function<bool(const std::string &)> &ready,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // `ready` runs with the mutex held, so it must not call back into this object.
    m_changed.wait_for(lock, timeout, [&] { return ready(m_text) || m_closed; });
    return ready(m_text);
}

std::string DriverOutput::text() const
{
    const std::lock_guard lock(m_mutex);
    return m_text;
}
} // namespace vorn::webdriver
