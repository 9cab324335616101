#include "site/login_form.h"

#include "site/page_helpers.h"

#include <array>

namespace vorn
{
namespace
{
using webdriver::By;

const char *const FORM_BOX = "div.login-btn-box";
const char *const EMAIL_FIELD = "input[type='email']";
const char *const PASSWORD_FIELD = "input[type='password']";
const char *const LOGIN_BUTTON = "div.login-btn-box button";
const char *const LOGIN_SIGNS = "div.login-btn-box, input[type='email']";

constexpr std::array<const char *, 5> ERROR_SELECTORS = {".error_message", ".error", ".alert", ".login_error",
                                                         "[class*='error']"};

const char *const RENDERED_SCRIPT = R"JS(
var root = document.querySelector('#__next');
if (document.readyState !== 'complete' || root === null) return false;
var button = root.querySelector('div.login-btn-box button');
return button !== null && button.textContent.trim().length > 0;
)JS";
} // namespace

LoginForm::LoginForm(webdriver::Session &session, PollOptions wait, Logger log)
    : m_session(session), m_wait(std::move(wait)), m_log(std::move(log))
{}

webdriver::Element LoginForm::wait_for_box(int seconds) const
{
    return page::wait_for_element(m_session, By::css, FORM_BOX, seconds, m_wait);
}

void LoginForm::wait_until_rendered(double seconds) const
{
    page::wait_for_csr_ready(m_session, seconds, std::string(RENDERED_SCRIPT), m_wait);
}

webdriver::Element LoginForm::wait_for_email_field(int seconds) const
{
    return page::wait_for_element(m_session, By::css, EMAIL_FIELD, seconds, m_wait);
}

webdriver::Element LoginForm::wait_for_password_field(int seconds) const
{
    return page::wait_for_element(m_session, By::css, PASSWORD_FIELD, seconds, m_wait);
}

std::optional<webdriver::Element> LoginForm::wait_for_login_button(int seconds) const
{
    return page::wait_for_element_clickable(m_session, By::css, LOGIN_BUTTON, seconds, m_wait);
}

std::optional<QString> LoginForm::error_text() const
{
    for (const char *selector : ERROR_SELECTORS)
    {
        try
        {
            const auto found = m_session.find_elements(By::css, selector);
            if (found.empty())
                continue;
            const QString text = QString::fromStdString(found.front().text()).trimmed();
            if (!text.isEmpty())
                return text;
        }
        catch (const std::exception &error)
        {
            VLOG_DEBUG(m_log, "오류 문구 확인 실패 ({}): {}", selector, error.what());
        }
    }
    return std::nullopt;
}

void LoginForm::type_into(const webdriver::Element &field, const QString &text)
{
    field.clear();
    field.send_keys(text.toStdString());
}

bool LoginForm::has_fields(webdriver::Session &session)
{
    return !session.find_elements(By::css, EMAIL_FIELD).empty() &&
           !session.find_elements(By::css, PASSWORD_FIELD).empty();
}

bool LoginForm::shows_signs(webdriver::Session &session)
{
    return !session.find_elements(By::css, LOGIN_SIGNS).empty();
}
} // namespace vorn
