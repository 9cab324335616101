#pragma once

#include "browser/poll.h"
#include "platform/logger.h"

#include <QString>

#include <optional>

// The marketplace's login page: its form, its fields and button, its error texts and the signs that a
// page is the login page. Every selector of the login form lives here, whoever reads the page.
namespace vorn
{
class LoginForm final
{
public:
    // `wait` names the lease given up between the checks of every wait and the stop that ends one; the
    // form's lines go to `log`, the record of whoever fills it.
    LoginForm(webdriver::Session &session, PollOptions wait, Logger log);

    // The form's box within `seconds`. Throws page::WaitTimeoutError at the limit.
    webdriver::Element wait_for_box(int seconds) const;
    // The page has rendered its form: the button inside the form's box carries its label. Throws
    // page::WaitTimeoutError at the limit.
    void wait_until_rendered(double seconds) const;
    // Each throws page::WaitTimeoutError at the limit.
    webdriver::Element wait_for_email_field(int seconds) const;
    webdriver::Element wait_for_password_field(int seconds) const;
    // The login button once it is shown and enabled; nothing at the limit.
    std::optional<webdriver::Element> wait_for_login_button(int seconds) const;
    // The text of the first error element with visible text, or nothing.
    std::optional<QString> error_text() const;

    // Clears the field and types `text` into it.
    static void type_into(const webdriver::Element &field, const QString &text);
    // Both the e-mail and the password field are in the page.
    static bool has_fields(webdriver::Session &session);
    // Any sign of the login page (its button box or its e-mail field), before its address says so.
    static bool shows_signs(webdriver::Session &session);

private:
    webdriver::Session &m_session;
    const PollOptions m_wait;
    const Logger m_log;
};
} // namespace vorn
