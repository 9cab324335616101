#pragma once

#include "browser/poll.h"

#include <QString>

namespace vorn
{
// The way back for a feature whose tab the site sent to its login page: logs in again in that tab.
// The login feature is one; the macro is handed it when it is built.
class Relogin
{
public:
    // Logs in within the browser's current tab and blocks until done; saves the session when the
    // login took. Throws on failure. Takes no browser lease: the caller already holds the lease of the
    // tab it runs in, and names it in `wait`, to be given up during the waits; `wait`'s stop ends the
    // login with an error.
    virtual void perform_login_sync(const QString &email, const QString &password, const PollOptions &wait) = 0;

protected:
    Relogin() = default;
    ~Relogin() = default;
    Relogin(const Relogin &) = default;
    Relogin &operator=(const Relogin &) = default;
};
} // namespace vorn
