#include "browser/browser_lease.h"

#include <map>
#include <set>

namespace vorn
{
namespace
{
// The driver's address and session id, which no later session reuses together.
std::string session_key(const webdriver::Session &session) { return session.base_url() + "/" + session.session_id(); }
} // namespace

std::shared_ptr<std::mutex> browser_lock(const webdriver::Session &session)
{
    // The few bytes of a finished session's entry are left behind on purpose (a browser reset is rare).
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> registry;
    const std::string key = session_key(session);
    std::lock_guard guard(registry_mutex);
    auto &lock = registry[key];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

namespace
{
struct TabClaims
{
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> by_session;
};

TabClaims &tab_claims()
{
    static TabClaims claims;
    return claims;
}
} // namespace

void claim_tab(const webdriver::Session &session, const std::string &handle)
{
    TabClaims &claims = tab_claims();
    std::lock_guard guard(claims.mutex);
    claims.by_session[session_key(session)].insert(handle);
}

void release_tab(const webdriver::Session &session, const std::string &handle)
{
    TabClaims &claims = tab_claims();
    std::lock_guard guard(claims.mutex);
    const auto found = claims.by_session.find(session_key(session));
    if (found == claims.by_session.end())
        return;
    found->second.erase(handle);
    if (found->second.empty())
        claims.by_session.erase(found);
}

bool is_claimed_tab(const webdriver::Session &session, const std::string &handle)
{
    TabClaims &claims = tab_claims();
    std::lock_guard guard(claims.mutex);
    const auto found = claims.by_session.find(session_key(session));
    return found != claims.by_session.end() && found->second.contains(handle);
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
