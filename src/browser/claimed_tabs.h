#pragma once

#include "browser/browser_lease.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn
{
// Leaves the session on a window that still exists, so that whoever opens the next tab has a
// current window to open it from: `base` when it is still open, else the first one left. Never throws.
void settle_on_live_window(webdriver::Session &session, const std::optional<std::string> &base);

// The tabs one feature keeps across its leases (the macro's slot tabs), and the window it started from.
// Each tab is claimed (claim_tab) from its opening until it is closed or forgotten, so that a search or a
// detail scope that can open no tab of its own never falls back to it. Not thread-safe: its owner
// guards it.
class ClaimedTabs final
{
public:
    ClaimedTabs() = default;
    // Lets every claim go; closes nothing, since closing needs the lease.
    ~ClaimedTabs() { forget_all(); }
    ClaimedTabs(const ClaimedTabs &) = delete;
    ClaimedTabs &operator=(const ClaimedTabs &) = delete;

    // Forgets what it kept, then, under a lease of its own, notes the window `session` is in as the base;
    // when that window is gone, switches to the first one left and takes it. Throws the WebDriver error
    // when no window is left. The caller must not hold a lease on `session`.
    void begin(const std::shared_ptr<webdriver::Session> &session);
    // Under a lease on the session given to begin(), opens a tab from the current window (from a live one when the
    // current was closed), claims it and lists it; the lease is not moved to it. Throws the WebDriver error when no tab
    // opens.
    std::string open(BrowserLease &lease);
    // Closes `handle` under `lease`, forgets it and leaves the lease held, unbound, on a live window.
    // Never throws: a tab that is gone already is only forgotten.
    void close(BrowserLease &lease, const std::string &handle) noexcept;
    // Forgets `handle` without a command to the browser (its window is lost).
    void forget(const std::string &handle);
    // Closes every tab under a lease of its own and goes back to the base; forgets them all and the base.
    // The caller must not hold a lease on `session`.
    void close_all(webdriver::Session &session);
    // Forgets every tab and the base without a command to the browser.
    void forget_all() noexcept;

    bool is_empty() const noexcept { return m_tabs.empty() && !m_base; }
    const std::optional<std::string> &base() const noexcept { return m_base; }
    const std::vector<std::string> &tabs() const noexcept { return m_tabs; }

private:
    // Weak: the claims of a session that is gone need no releasing.
    std::weak_ptr<webdriver::Session> m_session;
    std::vector<std::string> m_tabs;
    std::optional<std::string> m_base;
};
} // namespace vorn
