#include "site/login_manager.h"

#include "browser/poll.h"
#include "browser/webdriver_client.h"
#include "platform/logger.h"
#include "site/login_form.h"
#include "site/page_helpers.h"
#include "site/session_storage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace vorn
{
namespace
{
using webdriver::By;

// The logger is built at the first call, so it does not depend on the order in which static
// objects are initialised.
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.presentation.plugins.login.login_manager");
    return logger;
}

// Compared with names already put in lower case, so entries here have to be lower case as well.
constexpr std::array<std::string_view, 5> SESSION_COOKIE_NAMES = {"sessionid", "user_session", "auth_token",
                                                                  "access_token", "_kream_session"};

// The last two match any element whose class attribute merely contains that text, which makes them
// the broadest signs. The list is consulted only when cookies, form and token have left the
// question open.
constexpr std::array<const char *, 10> LOGGED_IN_SIGNS = {"a[href*='/logout']",
                                                          "a[href*='/mypage']",
                                                          "a[href*='/account']",
                                                          "button.logout",
                                                          "a[data-testid='gnb_my_page']",
                                                          "button[data-testid='gnb_logout']",
                                                          ".user_menu",
                                                          ".user_profile",
                                                          "[class*='user']",
                                                          "[class*='profile']"};

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Without this return, a text of blanks alone would make substr start at npos and throw
    // std::out_of_range.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

bool is_session_cookie_name(const std::string &name)
{
    const std::string key = lower(name);
    // Any name containing "session" counts, such as "JSESSIONID". Other names have to equal a list
    // entry: "Access_Token" does after lowering, "access_token_v2" does not.
    if (key.find("session") != std::string::npos)
        return true;
    return std::find(SESSION_COOKIE_NAMES.begin(), SESSION_COOKIE_NAMES.end(), key) != SESSION_COOKIE_NAMES.end();
}

bool is_browser_internal(const std::string &url)
{
    for (const std::string_view prefix : {"data:", "about:", "chrome:", "file:"})
    {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}
} // namespace

LoginManager::LoginManager(std::shared_ptr<webdriver::Session> driver, std::string origin,
                           std::chrono::milliseconds logout_wait)
    : m_driver(std::move(driver)), m_origin(std::move(origin)), m_logout_wait(logout_wait)
{}

bool LoginManager::is_logged_in()
{
    try
    {
        if (lower(trimmed(m_driver->current_url())).find("/login") != std::string::npos)
        {
            VLOG_DEBUG(log(), "로그인 페이지에 있음 - 로그인 안 됨");
            return false;
        }
    }
    catch (const webdriver::WebDriverError &)
    {
        throw;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "현재 URL 확인 실패, 다음 규칙으로: {}", error.what());
    }

    if (check_session_cookies())
        return true;
    if (has_login_form())
        return false;
    if (check_token_based_login())
        return true;
    return has_logout_indicators();
}

bool LoginManager::check_session_cookies()
{
    try
    {
        for (const webdriver::Cookie &cookie : m_driver->get_cookies())
        {
            if (!site::is_site_cookie_domain(cookie.domain, m_origin) || cookie.value.empty())
                continue;
            if (is_session_cookie_name(cookie.name))
            {
                VLOG_DEBUG(log(), "세션 쿠키 발견: {}", cookie.name);
                return true;
            }
        }
    }
    catch (const webdriver::WebDriverError &)
    {
        throw;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "쿠키 확인 실패: {}", error.what());
    }
    return false;
}

bool LoginManager::has_login_form()
{
    try
    {
        return LoginForm::has_fields(*m_driver);
    }
    catch (const webdriver::WebDriverError &)
    {
        throw;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "로그인 폼 확인 실패: {}", error.what());
    }
    return false;
}

bool LoginManager::check_token_based_login()
{
    try
    {
        const std::string url = m_driver->current_url();
        if (url.empty() || is_browser_internal(url) || !site::is_site_url(url, m_origin))
            return false;
        const auto storage = session_storage::capture_storage(*m_driver);
        session_storage::StorageEntries entries = storage.local;
        entries.insert(entries.end(), storage.session.begin(), storage.session.end());
        if (session_storage::find_token(entries))
        {
            VLOG_DEBUG(log(), "웹 스토리지에서 토큰 발견");
            return true;
        }
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "토큰 확인 실패: {}", error.what());
    }
    return false;
}

bool LoginManager::has_logout_indicators()
{
    for (const char *selector : LOGGED_IN_SIGNS)
    {
        try
        {
            if (!m_driver->find_elements(By::css, selector).empty())
            {
                VLOG_DEBUG(log(), "로그인 표시 발견: {}", selector);
                return true;
            }
        }
        catch (const webdriver::WebDriverError &)
        {
            throw;
        }
        catch (const std::exception &error)
        {
            VLOG_DEBUG(log(), "로그인 표시 확인 실패 ({}): {}", selector, error.what());
        }
    }
    return false;
}

bool LoginManager::logout(const PollOptions &wait)
{
    const std::string home = site::home_url(m_origin);
    try
    {
        m_driver->navigate(site::logout_url(m_origin));
        // Declared outside the check so that the warning below can name the last address seen.
        std::string url;
        if (poll(wait, m_logout_wait, page::POLL_INTERVAL, [&] {
                url = m_driver->current_url();
                // The comparison is exact: the home address with a query added, such as
                // "?from=logout", keeps the wait going.
                return url == home;
            }))
            return true;
        VLOG_WARNING(log(), "로그아웃 후 메인 페이지로 이동하지 않음: {}", url);
    }
    catch (const webdriver::WebDriverError &)
    {
        // Driver errors reach the caller from here too, so false means that the wait ended without
        // the home page or that something other than the driver failed.
        throw;
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log(), "로그아웃 실패: {}", error.what());
    }
    return false;
}
} // namespace vorn
