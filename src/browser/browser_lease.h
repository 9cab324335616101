#pragma once

#include "browser/webdriver_client.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

// The rule for sharing the one browser session between features (search, product detail, the macro):
//
// The session's "current window" is one for everybody, so a command is only sure to reach a
// feature's own tab while nobody else can switch windows. Every feature therefore sends its
// commands only while it holds a BrowserLease for its tab. Taking the lease waits for the lock of
// the session and then switches to the holder's tab; so every command sent under it runs in that
// tab. A holder gives the lease up (pause(), or a Pause scope) for every wait that may let others
// in: sleeps between polls, cooldowns, waiting for a toast to pass. Resuming takes the lock again
// and switches back to the tab before the next command. Holders keep the lease only for short bursts
// of commands, never across a sleep, so no feature starves another.
//
// Opening and closing a feature's tab happen under a lease too: open with a lease on the window
// that was current (empty handle), then rebind() to the new tab; close under the tab's lease.
namespace vorn
{
class BrowserLease final
{
public:
    // Waits for the session's lock, then switches to `tab_handle` (an empty handle: stay in whatever
    // window is current). A failed switch releases the lock again and throws the WebDriver error.
    BrowserLease(webdriver::Session &session, std::string tab_handle);
    ~BrowserLease();
    BrowserLease(const BrowserLease &) = delete;
    BrowserLease &operator=(const BrowserLease &) = delete;

    webdriver::Session &session() const noexcept { return m_session; }
    const std::string &tab_handle() const noexcept { return m_tab; }
    bool is_held() const noexcept { return m_lock.owns_lock(); }

    // Lets others in; the holder must not send commands until resume().
    void pause();
    // Takes the lock again and switches back to the tab. Throws like the constructor.
    void resume();
    // Makes `tab_handle` the holder's tab and switches to it (while held).
    void rebind(std::string tab_handle);

    // Gives the lease up for one scope: `{ BrowserLease::Pause away(lease); sleep(...); }`.
    class Pause final
    {
    public:
        explicit Pause(BrowserLease &lease) : m_lease(lease), m_exceptions(std::uncaught_exceptions())
        {
            m_lease.pause();
        }
        // Throws when the tab cannot be switched back to, unless the scope is already being left by
        // an exception (the lease then stays released).
        ~Pause() noexcept(false);
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        BrowserLease &m_lease;
        const int m_exceptions;
    };

private:
    void switch_to_tab();

    webdriver::Session &m_session;
    std::string m_tab;
    std::shared_ptr<std::mutex> m_mutex;
    std::unique_lock<std::mutex> m_lock;
};

// The lock shared by every lease on this session; the same object for the session's whole life.
std::shared_ptr<std::mutex> browser_lock(const webdriver::Session &session);

// Tabs that a feature keeps across its leases (the macro's slot tabs). Between that feature's leases one
// of them may be the current window; no other feature works in it, not even when it could open no tab of
// its own and falls back to the window that is current.
void claim_tab(const webdriver::Session &session, const std::string &handle);
void release_tab(const webdriver::Session &session, const std::string &handle);
bool is_claimed_tab(const webdriver::Session &session, const std::string &handle);
} // namespace vorn
