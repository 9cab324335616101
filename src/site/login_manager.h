#pragma once

#include "browser/poll.h"
#include "site/site.h"

#include <chrono>
#include <memory>
#include <string>

namespace vorn::webdriver
{
class Session;
}

namespace vorn
{
// Tells from the page, the cookies and the web storage whether one browser is logged in to the
// marketplace, and logs it out. Bound to one driver for its whole life; the login plugin and the
// macro each build their own.
//
// WebDriver errors (a lost browser included) reach the caller from is_logged_in, except from the
// storage-token rule, which treats every failure as "no token".
class LoginManager final
{
public:
    static constexpr std::chrono::milliseconds DEFAULT_LOGOUT_WAIT{std::chrono::seconds(5)};

    explicit LoginManager(std::shared_ptr<webdriver::Session> driver, std::string origin = site::SITE_ORIGIN(),
                          std::chrono::milliseconds logout_wait = DEFAULT_LOGOUT_WAIT);

    const std::shared_ptr<webdriver::Session> &driver() const noexcept { return m_driver; }

    bool is_logged_in();
    // Opens the logout page; true once the browser lands exactly on the home page within the wait.
    // `wait` names the lease to give up between the checks.
    bool logout(const PollOptions &wait = {});

    bool check_session_cookies();
    bool has_login_form();
    bool check_token_based_login();
    bool has_logout_indicators();

private:
    const std::shared_ptr<webdriver::Session> m_driver;
    const std::string m_origin;
    const std::chrono::milliseconds m_logout_wait;
};
} // namespace vorn
