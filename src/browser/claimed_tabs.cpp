#include "browser/claimed_tabs.h"

#include <algorithm>
#include <exception>

namespace vorn
{
void settle_on_live_window(webdriver::Session &session, const std::optional<std::string> &base)
{
    try
    {
        const auto handles = session.window_handles();
        if (base && std::find(handles.begin(), handles.end(), *base) != handles.end())
            session.switch_to_window(*base);
        else if (!handles.empty())
            session.switch_to_window(handles.front());
    }
    catch (const std::exception &)
    {}
}

void ClaimedTabs::begin(const std::shared_ptr<webdriver::Session> &session_ptr)
{
    forget_all();
    m_session = session_ptr;
    webdriver::Session &session = *session_ptr;
    BrowserLease lease(session, {});
    try
    {
        m_base = session.current_window_handle();
    }
    catch (const webdriver::NoSuchWindowError &)
    {
        // The window that was current is gone; the first one left stands in for it.
        const auto handles = session.window_handles();
        if (handles.empty())
            throw;
        session.switch_to_window(handles.front());
        m_base = handles.front();
    }
}

std::string ClaimedTabs::open(BrowserLease &lease)
{
    webdriver::Session &session = lease.session();
    std::string handle;
    try
    {
        handle = session.new_window("tab");
    }
    catch (const webdriver::NoSuchWindowError &)
    {
        // The current window was closed (by hand, say): a tab opens only from a live one.
        settle_on_live_window(session, m_base);
        handle = session.new_window("tab");
    }
    // Listed at once, so that the tab is closed with the others even when what follows fails.
    m_tabs.push_back(handle);
    claim_tab(session, handle);
    return handle;
}

void ClaimedTabs::close(BrowserLease &lease, const std::string &handle) noexcept
{
    webdriver::Session &session = lease.session();
    try
    {
        lease.rebind(handle);
        if (!lease.is_held())
            lease.resume();
        session.close_window();
    }
    catch (const std::exception &)
    {}
    try
    {
        forget(handle);
    }
    catch (...)
    {}
    try
    {
        lease.rebind({});
        if (!lease.is_held())
            lease.resume();
        settle_on_live_window(session, m_base);
    }
    catch (const std::exception &)
    {}
}

void ClaimedTabs::forget(const std::string &handle)
{
    std::erase(m_tabs, handle);
    if (const auto session = m_session.lock())
        release_tab(*session, handle);
}

void ClaimedTabs::close_all(webdriver::Session &session)
{
    const std::vector<std::string> tabs = m_tabs;
    const std::optional<std::string> base = m_base;
    forget_all();
    BrowserLease lease(session, {});
    if (base)
    {
        try
        {
            session.switch_to_window(*base);
        }
        catch (const std::exception &)
        {}
    }
    for (const std::string &handle : tabs)
    {
        try
        {
            session.switch_to_window(handle);
            session.close_window();
        }
        catch (const std::exception &)
        {}
    }
    settle_on_live_window(session, base);
}

void ClaimedTabs::forget_all() noexcept
{
    try
    {
        if (const auto session = m_session.lock())
            for (const std::string &handle : m_tabs)
                release_tab(*session, handle);
    }
    catch (...)
    {}
    m_tabs.clear();
    m_base.reset();
}
} // namespace vorn
