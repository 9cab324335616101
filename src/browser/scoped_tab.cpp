/*
 * Gives a piece of work a browser tab of its own and points the lease at it, then closes that tab
 * and moves the lease back. Opening tries the WebDriver command first and a page script second; if
 * both fail, the work falls back to an existing window that is not claimed by another feature. The
 * window that was current before is remembered at the start, since it serves both as that fallback
 * and as the place to return to.
 */
#include "browser/scoped_tab.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vorn
{
std::optional<OpenedTab> open_own_tab(webdriver::Session &session, const std::string &open_script)
{
    try
    {
        return OpenedTab{session.new_window("tab"), TabOpening::new_window};
    }
    catch (const std::exception &)
    {}
    return open_tab_by_script(session, open_script);
}

std::optional<OpenedTab> open_tab_by_script(webdriver::Session &session, const std::string &open_script)
{
    try
    {
        // The script's own result is not used: the new tab is found by comparing the handles. With
        // [A, B] before and [A, B, C] after, C is the answer; with no new handle there is none.
        const auto before = session.window_handles();
        session.execute_script(open_script);
        const auto after = session.window_handles();
        for (auto handle = after.rbegin(); handle != after.rend(); ++handle)
            if (std::find(before.begin(), before.end(), *handle) == before.end())
                return OpenedTab{*handle, TabOpening::page_script};
    }
    catch (const std::exception &)
    {}
    return std::nullopt;
}

ScopedTab::ScopedTab(BrowserLease &lease, const std::string &open_script)
    : ScopedTab(lease, [&open_script](webdriver::Session &session) { return open_own_tab(session, open_script); })
{}

ScopedTab::ScopedTab(BrowserLease &lease, const Opener &open) : m_lease(lease)
{
    webdriver::Session &session = lease.session();
    try
    {
        m_previous = session.current_window_handle();
    }
    catch (const std::exception &)
    {
        // The current window was closed under us (another user of the browser closed its tab): the
        // browser opens no tab from there, so settle on a window that still exists.
        try
        {
            if (const auto handles = session.window_handles(); !handles.empty())
            {
                lease.rebind(handles.front());
                m_previous = handles.front();
            }
        }
        catch (const std::exception &)
        {}
    }
    // The previous window has to be recorded before this, because opening a tab may change the
    // current one.
    m_tab = open(session);
    if (!m_tab && m_previous && is_claimed_tab(session, *m_previous))
    {
        // The current window is another feature's tab, left current by its last lease: the work goes to
        // a window nobody keeps, or nowhere.
        m_previous.reset();
        try
        {
            for (const std::string &handle : session.window_handles())
                if (!is_claimed_tab(session, handle))
                {
                    m_previous = handle;
                    break;
                }
        }
        catch (const std::exception &)
        {}
        if (!m_previous)
            throw std::runtime_error("no tab of its own could be opened, and every window is another feature's");
    }
    try
    {
        if (const auto working = working_window())
            lease.rebind(*working);
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor throws, so the new tab must
        // be closed here.
        close();
        throw;
    }
}

std::optional<std::string> ScopedTab::working_window() const
{
    if (m_tab)
        return m_tab->handle;
    return m_previous;
}

void ScopedTab::close() noexcept
{
    if (m_closed)
        return;
    // Set before any work, so a second call does nothing even if this one fails halfway.
    m_closed = true;
    // A borrowed window is left open.
    if (!m_tab)
        return;
    webdriver::Session &session = m_lease.session();
    try
    {
        // Taken back without switching: the tab may be gone already.
        m_lease.rebind({});
        if (!m_lease.is_held())
            m_lease.resume();
    }
    catch (...)
    {
        return;
    }
    try
    {
        // If the switch throws, close_window is skipped; otherwise it would close whichever window
        // is current.
        session.switch_to_window(m_tab->handle);
        session.close_window();
    }
    catch (...)
    {}
    if (m_previous)
    {
        try
        {
            m_lease.rebind(*m_previous);
            return;
        }
        catch (...)
        {}
    }
    // Reached when there was no previous window or it could not be bound again; any window left
    // will do.
    try
    {
        if (const auto handles = session.window_handles(); !handles.empty())
            m_lease.rebind(handles.front());
    }
    catch (...)
    {}
}
} // namespace vorn
