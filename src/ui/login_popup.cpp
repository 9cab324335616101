#include "ui/login_popup.h"

#include "app/main_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vorn
{
namespace
{
constexpr const char *STYLE_OK = "color: green;";
constexpr const char *STYLE_ERROR = "color: red;";

// Covers the main Return key and the keypad Enter, which Qt reports as two different key codes.
bool is_enter(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // The cast is valid because the type test above lets nothing but key presses through.
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The failure after which the login cannot go on from this popup: the site did not answer in time.
// After any other the seller may correct the account and try again.
bool closes_popup(LoginResult result) { return result == LoginResult::timed_out; }
} // namespace

// The lambda holds the controller by reference, so the controller must outlive the popup.
LoginPopup::LoginPopup(MainController &controller, QWidget *parent, LoginPopupTimings timings)
    : LoginPopup([&controller](const QString &email,
                               const QString &password) { controller.start_credential_login(email, password); },
                 parent, timings)
{}

// Every widget gets the dialog as its parent and is deleted with it. An empty sender is accepted;
// handle_credential_login tests for it before calling.
LoginPopup::LoginPopup(LoginSender send_login, QWidget *parent, LoginPopupTimings timings)
    : QDialog(parent), m_send_login(std::move(send_login)), m_timings(timings)
{
    setObjectName(QStringLiteral("login_popup"));
    setWindowTitle(QStringLiteral("KREAM 로그인"));
    setModal(true);
    setMinimumWidth(350);

    auto *layout = new QVBoxLayout(this);

    auto *description = new QLabel(QStringLiteral("KREAM 계정으로 로그인하세요."), this);
    description->setWordWrap(true);
    layout->addWidget(description);

    layout->addWidget(new QLabel(QStringLiteral("이메일:"), this));
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("email_input"));
    m_email->setPlaceholderText(QStringLiteral("example@email.com"));
    layout->addWidget(m_email);

    layout->addWidget(new QLabel(QStringLiteral("비밀번호:"), this));
    auto *password_row = new QHBoxLayout();
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password_input"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("비밀번호를 입력하세요"));
    password_row->addWidget(m_password);
    m_show_password = new QPushButton(QStringLiteral("표시"), this);
    m_show_password->setObjectName(QStringLiteral("show_password_button"));
    m_show_password->setCheckable(true);
    m_show_password->setToolTip(QStringLiteral("비밀번호 표시/숨기기"));
    password_row->addWidget(m_show_password);
    layout->addLayout(password_row);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status_label"));
    // Failure messages from outside land in this label; as plain text, any tags in them are shown
    // rather than interpreted.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QLatin1String(STYLE_OK));
    m_status->hide();
    layout->addWidget(m_status);

    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("busy_bar"));
    // Minimum and maximum both 0 make Qt show a moving busy bar instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->hide();
    layout->addWidget(m_busy);

    m_login = new QPushButton(QStringLiteral("로그인"), this);
    m_login->setObjectName(QStringLiteral("login_button"));
    layout->addWidget(m_login);
    m_close = new QPushButton(QStringLiteral("닫기"), this);
    m_close->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(m_close);
    // Enter is handled by the event filter alone, so that no default button sends a second request.
    for (QPushButton *button : {m_show_password, m_login, m_close})
    {
        // A QPushButton inside a QDialog starts with autoDefault on, so it has to be cleared
        // explicitly.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(m_login, &QPushButton::clicked, this, &LoginPopup::handle_credential_login);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_show_password, &QPushButton::toggled, this, &LoginPopup::_toggle_password_visibility);
    // textEdited fires for the user's edits only, never for the program's own setText.
    connect(m_email, &QLineEdit::textEdited, this, [this] { _enforce_english_input(m_email); });
    connect(m_password, &QLineEdit::textEdited, this, [this] { _enforce_english_input(m_password); });

    for (QObject *watched :
         std::initializer_list<QObject *>{this, m_email, m_password, m_show_password, m_login, m_close})
        watched->installEventFilter(this);
}

LoginPopup::~LoginPopup() = default;

void LoginPopup::set_saved_email(const QString &email)
{
    if (email.isEmpty())
        return;
    // setText does not emit textEdited, so the saved address is taken as it is, without the ASCII
    // filter.
    m_email->setText(email);
    m_password->setFocus(Qt::OtherFocusReason);
}

void LoginPopup::fill_saved_email(MainController &controller)
{
    // The answer runs on this thread unless the popup is gone by then.
    controller.get_saved_email_async(this, [popup = QPointer<LoginPopup>(this)](std::optional<QString> email) {
        // The pointer test must come first, since the later terms reach into the popup. An answer
        // that arrives after the user began typing or sent a request is dropped.
        if (popup && email && popup->m_email->text().isEmpty() && !popup->m_is_logging_in)
            popup->set_saved_email(*email);
    });
}

void LoginPopup::handle_credential_login()
{
    // The flag alone is not enough: after a success it is false again while the inputs stay locked
    // until the popup closes, and the disabled button then stops Enter from sending a second
    // request.
    if (m_is_logging_in || !m_login->isEnabled())
        return;
    // The password is not trimmed, because a space is a permitted character and may belong to it.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty())
    {
        show_status(QStringLiteral("이메일과 비밀번호를 모두 입력하세요."), STYLE_ERROR);
        return;
    }

    // The waiting state is set up before the sender runs, so a sender that answers at once through
    // handle_login_status has its unlocking kept rather than overwritten.
    m_is_logging_in = true;
    show_status(QStringLiteral("로그인 중입니다..."), STYLE_OK);
    m_busy->show();
    set_inputs_enabled(false);
    // The local copy still carries the password to the sender; after a failure it has to be typed
    // again.
    m_password->clear();
    if (m_send_login)
        m_send_login(email, password);
    emit credential_login_requested(email);
}

void LoginPopup::handle_login_status(const LoginOutcome &outcome)
{
    m_is_logging_in = false;
    m_busy->hide();
    if (outcome.logged_in())
    {
        show_status(QStringLiteral("로그인 성공! 창을 닫는 중..."), STYLE_OK);
        QTimer::singleShot(m_timings.accept_after_success, this, &QDialog::accept);
        return;
    }
    show_status(outcome.message, STYLE_ERROR);
    set_inputs_enabled(true);
    if (closes_popup(outcome.result))
        QTimer::singleShot(m_timings.reject_after_closed_window, this, &QDialog::reject);
}

// Both bounds are inclusive, so space (32) and "~" (126) stay: "a한b~" becomes "ab~". A character
// stored as a surrogate pair loses both halves.
QString LoginPopup::_filter_ascii_printable(const QString &text)
{
    QString filtered;
    filtered.reserve(text.size());
    for (const QChar c : text)
    {
        if (c.unicode() >= ASCII_PRINTABLE_MIN && c.unicode() <= ASCII_PRINTABLE_MAX)
            filtered += c;
    }
    return filtered;
}

void LoginPopup::_enforce_english_input(QLineEdit *field)
{
    const QString text = field->text();
    const QString filtered = _filter_ascii_printable(text);
    // The filter only removes characters, so equal lengths mean equal texts.
    if (filtered.size() == text.size())
        return;
    const qsizetype removed = text.size() - filtered.size();
    // Moves the cursor back by the number of removed characters, which fits input just typed or
    // pasted in front of it: "ab한" with the cursor at 3 gives "ab" and 2. The lower bound keeps
    // the position from going negative.
    const int cursor = static_cast<int>(std::max<qsizetype>(0, field->cursorPosition() - removed));
    {
        // Silences the field's signals for the program's own change; the braces end this before
        // the cursor is moved.
        const QSignalBlocker blocker(field);
        field->setText(filtered);
    }
    field->setCursorPosition(cursor);
    _show_english_keyboard_warning();
}

void LoginPopup::_show_english_keyboard_warning()
{
    show_status(QStringLiteral("영문 키보드로만 입력할 수 있습니다."), STYLE_ERROR);
}

void LoginPopup::_toggle_password_visibility(bool visible)
{
    // The button's checked state is the record of visibility, and its label names what the next
    // click does.
    m_password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    m_show_password->setText(visible ? QStringLiteral("숨기기") : QStringLiteral("표시"));
}

void LoginPopup::_focus_password() { m_password->setFocus(Qt::OtherFocusReason); }

// Sees events of the dialog and its five watched widgets before they do. Enter in the password
// field or on the show button therefore starts a login, and returning true keeps the key from
// being handled a second time.
bool LoginPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (!is_enter(event))
        return QDialog::eventFilter(watched, event);
    // Return in the e-mail field moves on to the password. It is consumed here: passed on, the field
    // would hand the ignored key to the dialog, which counts as Enter elsewhere and would send.
    // On "닫기" it closes, as a click would. Whether a button that is no default takes Enter itself
    // depends on the Qt release; where it does not, the key reaches the dialog, and must not send there.
    if (watched == m_email)
        _focus_password();
    else if (watched == m_close || (watched == this && focusWidget() == m_close))
        m_close->click();
    else
        handle_credential_login();
    return true;
}

void LoginPopup::done(int result)
{
    // QDialog's accept and reject both call done, so clearing here covers the buttons, the timers
    // and the window's close box.
    m_password->clear();
    QDialog::done(result);
}

void LoginPopup::show_status(const QString &text, const char *style)
{
    // The label starts hidden and stays visible from the first status on.
    m_status->setStyleSheet(QLatin1String(style));
    m_status->setText(text);
    m_status->show();
}

void LoginPopup::set_inputs_enabled(bool enabled)
{
    // The close button is left out, so the popup can be dismissed while a request is running.
    m_login->setEnabled(enabled);
    m_email->setEnabled(enabled);
    m_password->setEnabled(enabled);
    m_show_password->setEnabled(enabled);
}
} // namespace vorn
