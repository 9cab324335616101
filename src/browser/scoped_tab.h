#pragma once

#include "browser/browser_lease.h"

#include <functional>
#include <optional>
#include <string>

namespace vorn
{
// How a tab of one's own came about.
enum class TabOpening
{
    new_window,  // the browser's New Window command
    page_script, // a window opened by page script, the fallback for a browser that refuses the command
};

struct OpenedTab
{
    std::string handle;
    TabOpening opening = TabOpening::new_window;
};

// New Window, else `open_script` (a page script that calls window.open). A script window is
// taken only when its handle was not there before: a blocked script opens nothing, and the last handle
// is then another feature's tab or the base window, which the caller would go on to navigate and close.
// Sent while the caller holds the lease; nothing when neither opens a tab.
std::optional<OpenedTab> open_own_tab(webdriver::Session &session, const std::string &open_script);
// The page script part of open_own_tab alone.
std::optional<OpenedTab> open_tab_by_script(webdriver::Session &session, const std::string &open_script);

// A tab of one's own for the work of one scope, under a held lease: opened on construction, closed
// when the scope ends (or at close()), whatever state the lease was left in. The lease is bound to
// the tab, or, when none opened, to the window that was current, so that resuming after a pause
// comes back to it; when that window is another feature's claimed tab (claim_tab), to the first window
// nobody claims instead, and construction throws std::runtime_error when there is none. Closing returns to the window
// that was current, or, when that one was closed meanwhile, to any window left: a browser without a current window
// refuses everyone's next tab.
class ScopedTab final
{
public:
    // Opens the tab through `open`, which runs while the lease is held.
    using Opener = std::function<std::optional<OpenedTab>(webdriver::Session &)>;

    ScopedTab(BrowserLease &lease, const Opener &open);
    // Opens the tab through open_own_tab.
    ScopedTab(BrowserLease &lease, const std::string &open_script);
    ~ScopedTab() { close(); }
    ScopedTab(const ScopedTab &) = delete;
    ScopedTab &operator=(const ScopedTab &) = delete;

    bool is_own() const noexcept { return m_tab.has_value(); }
    const std::optional<OpenedTab> &tab() const noexcept { return m_tab; }
    // The window that was current when the scope began, when the browser told it.
    const std::optional<std::string> &previous() const noexcept { return m_previous; }
    // The own tab, else the window that was current.
    std::optional<std::string> working_window() const;

    // Closes the tab now and goes back; never throws, does nothing the second time.
    void close() noexcept;

private:
    BrowserLease &m_lease;
    std::optional<std::string> m_previous;
    std::optional<OpenedTab> m_tab;
    bool m_closed = false;
};
} // namespace vorn
