#pragma once

#include <QMetaType>
#include <QString>

namespace vorn
{
// How a login, or the session it opened, ended. The window decides by the kind; the message is the
// Korean line the seller reads, made where the outcome was known.
enum class LoginResult
{
    succeeded,
    refused,    // the site did not take the login; the message is the site's own when it gave one
    timed_out,  // the site did not answer in time; the login cannot go on from the popup
    cancelled,  // stopped on request (the program is closing)
    failed,     // the form could not be used, or an error ended the attempt
    logged_out, // a logout, a cleared session or a browser reset ended the session
};

struct LoginOutcome
{
    LoginResult result = LoginResult::failed;
    QString message;

    bool logged_in() const { return result == LoginResult::succeeded; }
    friend bool operator==(const LoginOutcome &, const LoginOutcome &) = default;
};
} // namespace vorn

Q_DECLARE_METATYPE(vorn::LoginOutcome)
