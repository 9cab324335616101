#pragma once

#include "app/login/login_outcome.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vorn
{
class MainController;

// How long the popup stays after a result before it closes itself. Tests shorten these.
struct LoginPopupTimings
{
    std::chrono::milliseconds accept_after_success{1500};
    std::chrono::milliseconds reject_after_closed_window{3000}; // a login that timed out
};

// The modal dialog in which the seller types the marketplace account's e-mail and password. Only
// printable ASCII gets into either field, since the account is typed on an English layout.
//
// The password goes to the login sender and nowhere else: no signal carries it, nothing logs or
// keeps it, and the field is emptied as soon as the request is sent or the popup closes.
class LoginPopup final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPopup)

public:
    static constexpr int ASCII_PRINTABLE_MIN = 32;
    static constexpr int ASCII_PRINTABLE_MAX = 126;

    // Receives the e-mail (trimmed) and the password (exactly as typed) of one login request.
    using LoginSender = std::function<void(const QString &email, const QString &password)>;

    // Sends each request to the controller's start_credential_login.
    explicit LoginPopup(MainController &controller, QWidget *parent = nullptr, LoginPopupTimings timings = {});
    LoginPopup(LoginSender send_login, QWidget *parent = nullptr, LoginPopupTimings timings = {});
    ~LoginPopup() override;

    // A non-empty address fills the e-mail field and gives the password field the focus.
    void set_saved_email(const QString &email);
    // Asks the controller for the saved address without blocking; the answer fills the e-mail field
    // only while it is still empty.
    void fill_saved_email(MainController &controller);

    // The outcome of the request, forwarded by the main window while the popup is visible.
    void handle_login_status(const LoginOutcome &outcome);

    bool is_logging_in() const { return m_is_logging_in; }

    // `text` without the characters outside ASCII_PRINTABLE_MIN..ASCII_PRINTABLE_MAX.
    static QString _filter_ascii_printable(const QString &text);

    void done(int result) override;

signals:
    // A request was handed to the sender; carries the e-mail only.
    void credential_login_requested(const QString &email);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handle_credential_login();
    void _enforce_english_input(QLineEdit *field);
    void _show_english_keyboard_warning();
    void _toggle_password_visibility(bool visible);
    void _focus_password();
    void show_status(const QString &text, const char *style);
    void set_inputs_enabled(bool enabled);

    const LoginSender m_send_login;
    const LoginPopupTimings m_timings;
    bool m_is_logging_in = false;

    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_show_password = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_busy = nullptr;
    QPushButton *m_login = nullptr;
    QPushButton *m_close = nullptr;
};
} // namespace vorn
