#include "browser/browser_lease.h"

#include <map>

namespace vorn
{
std::shared_ptr<std::mutex> browser_lock(const webdriver::Session &session)
{
    // Keyed by the driver's address and session id, which no later session reuses together; the few
    // bytes of a finished session's entry are left behind on purpose (a browser reset is rare).
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> registry;
    const std::string key = session.base_url() + "/" + session.session_id();
    std::lock_guard guard(registry_mutex);
    auto &lock = registry[key];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

BrowserLease::BrowserLease(webdriver::Session &session, std::string tab_handle)
    : m_session(session), m_tab(std::move(tab_handle)), m_mutex(browser_lock(session)),
      m_lock(*m_mutex, std::defer_lock)
{
    resume();
}

BrowserLease::~BrowserLease() = default;

void BrowserLease::pause()
{
    if (m_lock.owns_lock())
        m_lock.unlock();
}

void BrowserLease::resume()
{
    if (!m_lock.owns_lock())
        m_lock.lock();
    try
    {
        switch_to_tab();
    }
    catch (...)
    {
        m_lock.unlock();
        throw;
    }
}

void BrowserLease::rebind(std::string tab_handle)
{
    m_tab = std::move(tab_handle);
    if (m_lock.owns_lock())
        switch_to_tab();
}

BrowserLease::Pause::~Pause() noexcept(false)
{
    if (std::uncaught_exceptions() == m_exceptions)
    {
        m_lease.resume();
        return;
    }
    try
    {
        m_lease.resume();
    }
    catch (...)
    {}
}

void BrowserLease::switch_to_tab()
{
    if (!m_tab.empty())
        m_session.switch_to_window(m_tab);
}
} // namespace vorn
