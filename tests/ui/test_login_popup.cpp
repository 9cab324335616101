/*
 * Drives the login popup as a seller would, with keys, clicks, pastes and input method text, and
 * checks what it sends, what it shows and when it closes. A request ends in a callback that stores
 * it in a list, so no login takes place; the tests play the answer by handing an outcome to
 * handle_login_status. In between, the popup counts as logging in and its inputs are locked. After
 * some outcomes the popup closes itself with a delay, which the tests that wait for it shorten.
 */
#include "ui/login_popup.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using vorn::LoginOutcome;
using vorn::LoginPopup;
using vorn::LoginResult;

namespace
{
struct Sent
{
    QString email;
    QString password;
};

// A popup whose requests land in `sent`, with the close delays of the product unless given.
struct PopupFixture
{
    // Declared before the popup, so it is destroyed after it, and the callback has a list to write
    // to for as long as the popup lives.
    std::vector<Sent> sent;
    std::unique_ptr<LoginPopup> popup;

    // The callback keeps this fixture's address, so a fixture must stay where it was built and not
    // be moved.
    explicit PopupFixture(vorn::LoginPopupTimings timings = {})
        : popup(std::make_unique<LoginPopup>(
              [this](const QString &email, const QString &password) {
                  sent.push_back({email, password});
              },
              nullptr, timings))
    {
        // A child widget reports itself visible only when its window is shown, so the visibility
        // checks depend on this.
        popup->show();
    }

    // Looks a widget up by object name and type together. A renamed widget or one of another type
    // gives null, and the tests use the result without checking it.
    template <class T> T *find(const char *name) const { return popup->findChild<T *>(QString::fromLatin1(name)); }
    QLineEdit *email() const { return find<QLineEdit>("email_input"); }
    QLineEdit *password() const { return find<QLineEdit>("password_input"); }
    QLabel *status() const { return find<QLabel>("status_label"); }
    QPushButton *login() const { return find<QPushButton>("login_button"); }
    QPushButton *show_button() const { return find<QPushButton>("show_password_button"); }
    QProgressBar *busy() const { return find<QProgressBar>("busy_bar"); }
    // Any name other than "email" gives the password field, so a misspelt name in a data row would
    // go unnoticed here.
    QLineEdit *field(const QString &name) const { return name == QLatin1String("email") ? email() : password(); }
};
} // namespace

class TestLoginPopup final : public QObject
{
    Q_OBJECT

private slots:
    void layout_and_start_state()
    {
        PopupFixture f;
        QCOMPARE(f.popup->windowTitle(), QStringLiteral("KREAM 로그인"));
        QVERIFY(f.popup->isModal());
        QCOMPARE(f.popup->minimumWidth(), 350);
        QCOMPARE(f.password()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.password()->placeholderText(), QStringLiteral("비밀번호를 입력하세요"));
        QCOMPARE(f.show_button()->toolTip(), QStringLiteral("비밀번호 표시/숨기기"));
        QVERIFY(!f.status()->isVisible());
        QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: green;"));
        QVERIFY(!f.busy()->isVisible());
        // A QProgressBar whose minimum and maximum are both 0 shows a moving busy indicator
        // instead of a percentage.
        QCOMPARE(f.busy()->maximum(), 0);
        QVERIFY(!f.popup->is_logging_in());
    }

    // Typing and pasting go through the user's edit path (QTest key clicks and the field's paste).
    void only_printable_ascii_gets_in_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor_after");
        QTest::addColumn<bool>("warned");

        QTest::newRow("Latin letters") << "email"
                                       << "" << 0 << "ab@c.d"
                                       << "ab@c.d" << 6 << false;
        // Nothing of the paste survives, so text and cursor stay as they were, yet the warning
        // still appears.
        QTest::newRow("Korean only") << "email"
                                     << "seller" << 6 << QStringLiteral("한글") << "seller" << 6 << true;
        QTest::newRow("pasted Korean at the end of an empty field")
            << "email"
            << "" << 0 << QStringLiteral("ab가c") << "abc" << 3 << true;
        // The paste goes in at position 2 and gives "abX가Ycd". Dropping the Korean letter leaves
        // "abXYcd", and the cursor ends behind the Y at 4, not at the end of the text.
        QTest::newRow("pasted Korean in the middle") << "password"
                                                     << "abcd" << 2 << QStringLiteral("X가Y") << "abXYcd" << 4 << true;
        // The tab and the control character U+0007 are ASCII but not printable, so they go and
        // three letters remain.
        QTest::newRow("control characters") << "password"
                                            << "" << 0 << QStringLiteral("p\tw\u0007d") << "pwd" << 3 << true;
        // The emoji takes two UTF-16 units in a QString. Both must go and both must come off the
        // cursor: 2 + 3 pasted units - 2 removed = 3.
        QTest::newRow("emoji") << "password"
                               << "pw" << 2 << QStringLiteral("😀!") << "pw!" << 3 << true;
        QTest::newRow("DEL and Latin-1") << "email"
                                         << "" << 0 << QStringLiteral("a\u007fb\u00e9c") << "abc" << 3 << true;
        // Space and tilde are the first and the last printable ASCII characters, so this row holds
        // both ends of the allowed range.
        QTest::newRow("spaces and symbols are ASCII") << "password"
                                                      << "" << 0 << " ~p w!"
                                                      << " ~p w!" << 6 << false;
    }
    void only_printable_ascii_gets_in()
    {
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QFETCH(int, cursor_after);
        QFETCH(bool, warned);

        PopupFixture f;
        QLineEdit *edit = f.field(field);
        // Text set by the program is not filtered, so this prepares the field without a warning.
        // The cursor is placed afterwards because setText moves it to the end.
        edit->setText(before);
        edit->setCursorPosition(cursor);
        QGuiApplication::clipboard()->setText(typed);
        edit->paste();

        QCOMPARE(edit->text(), after);
        QCOMPARE(edit->cursorPosition(), cursor_after);
        // Checked in both directions: a clean paste must leave the status line hidden, as it is
        // when the popup opens.
        QCOMPARE(f.status()->isVisible(), warned);
        if (warned)
        {
            QCOMPARE(f.status()->text(), QStringLiteral("영문 키보드로만 입력할 수 있습니다."));
            QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: red;"));
        }
        QVERIFY(f.sent.empty());
    }

    void typed_korean_is_removed_at_once()
    {
        PopupFixture f;
        QTest::keyClicks(f.email(), QStringLiteral("ab"));
        // A key that types Hangul, and a syllable committed by a Korean input method.
        QTest::sendKeyEvent(QTest::Click, f.email(), Qt::Key_unknown, QStringLiteral("가"), Qt::NoModifier);
        QCOMPARE(f.email()->text(), QStringLiteral("ab"));
        QCOMPARE(f.status()->text(), QStringLiteral("영문 키보드로만 입력할 수 있습니다."));
        // Text composed by an input method arrives as an event of its own and not as a key press,
        // so a filter that looked at keys alone would let it through.
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("한"));
        QCoreApplication::sendEvent(f.email(), &composed);
        // Typing on shows that the removals left the cursor in the right place: the c lands behind
        // "ab".
        QTest::keyClicks(f.email(), QStringLiteral("c"));
        QCOMPARE(f.email()->text(), QStringLiteral("abc"));
        QCOMPARE(f.email()->cursorPosition(), 3);
    }

    void program_changes_are_not_filtered()
    {
        PopupFixture f;
        // Two Korean letters in the saved address stay, because the filter applies to the user's
        // edits and not to text the program sets.
        f.popup->set_saved_email(QStringLiteral("셀러@example.com"));
        QCOMPARE(f.email()->text(), QStringLiteral("셀러@example.com"));
        QVERIFY(!f.status()->isVisible());
    }

    void enter_key_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("focus");

        QTest::newRow("Return in e-mail moves on") << "email_input" << int(Qt::Key_Return) << 0 << "password_input";
        QTest::newRow("keypad Enter in e-mail moves on")
            << "email_input" << int(Qt::Key_Enter) << 0 << "password_input";
        // An empty focus name means that the focus is not checked. These rows send a request,
        // which disables the input fields.
        QTest::newRow("Return in password sends") << "password_input" << int(Qt::Key_Return) << 1 << "";
        QTest::newRow("keypad Enter in password sends") << "password_input" << int(Qt::Key_Enter) << 1 << "";
        QTest::newRow("Return on the show button sends") << "show_password_button" << int(Qt::Key_Return) << 1 << "";
        QTest::newRow("Return on the login button sends") << "login_button" << int(Qt::Key_Return) << 1 << "";
        QTest::newRow("Return on the dialog sends") << "login_popup" << int(Qt::Key_Return) << 1 << "";
    }
    void enter_key()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, sent);
        QFETCH(QString, focus);

        PopupFixture f;
        f.email()->setText(QStringLiteral("seller@example.com"));
        f.password()->setText(QStringLiteral("secret"));
        // findChild searches below the popup and cannot return the popup itself, so the row that
        // aims at the dialog is told apart by its object name.
        QWidget *widget = target == f.popup->objectName() ? f.popup.get() : f.popup->findChild<QWidget *>(target);
        QVERIFY(widget);
        QTest::keyClick(widget, Qt::Key(key));

        QCOMPARE(int(f.sent.size()), sent);
        if (!focus.isEmpty())
            QCOMPARE(f.popup->focusWidget()->objectName(), focus);
        // A second key press while the request runs sends nothing more.
        QTest::keyClick(f.password(), Qt::Key_Return);
        // In the rows that sent nothing, the first key merely moved the focus, so this Return
        // sends the first request: 0 becomes 1. In the others a request is already running and the
        // count stays at 1.
        QCOMPARE(int(f.sent.size()), sent == 0 ? 1 : sent);
        // The same key at the dialog itself, whose handling does not depend on the password field
        // being enabled.
        QTest::keyClick(f.popup.get(), Qt::Key_Return);
        QCOMPARE(int(f.sent.size()), sent == 0 ? 1 : sent);
    }

    // "닫기" takes Enter as a click, also while a request runs; it never sends.
    void enter_on_close_closes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("logging_in");
        // Where the key arrives: at the button, or at the dialog when the button leaves Enter to it.
        QTest::addColumn<bool>("at_dialog");
        QTest::newRow("Return") << int(Qt::Key_Return) << false << false;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false << false;
        QTest::newRow("Return while logging in") << int(Qt::Key_Return) << true << false;
        QTest::newRow("Return passed on to the dialog") << int(Qt::Key_Return) << false << true;
        QTest::newRow("keypad Enter passed on to the dialog") << int(Qt::Key_Enter) << false << true;
    }
    void enter_on_close_closes()
    {
        QFETCH(int, key);
        QFETCH(bool, logging_in);
        QFETCH(bool, at_dialog);
        PopupFixture f;
        f.email()->setText(QStringLiteral("seller@example.com"));
        f.password()->setText(QStringLiteral("secret"));
        // Starts a request that gets no answer, so the popup is still logging in when the close
        // button is used.
        if (logging_in)
            f.login()->click();
        // Taken after the optional click, so the baseline is 1 in the logging-in row and 0 in the
        // others. Enter must not raise it.
        const std::size_t sent = f.sent.size();
        QSignalSpy rejected(f.popup.get(), &QDialog::rejected);

        QPushButton *close = f.find<QPushButton>("close_button");
        f.popup->activateWindow();
        // A widget has the real keyboard focus only in the active window, and activation is up to
        // the window system, so the test waits for it before setting the focus.
        QVERIFY(QTest::qWaitForWindowActive(f.popup.get()));
        close->setFocus(Qt::TabFocusReason);
        QCOMPARE(f.popup->focusWidget(), close);
        // The cast gives both branches of the choice one common pointer type.
        QTest::keyClick(at_dialog ? static_cast<QWidget *>(f.popup.get()) : close, Qt::Key(key));
        QCOMPARE(f.sent.size(), sent);
        // Exactly one: a key that was handled by the button and again by the dialog must not
        // reject twice.
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!f.popup->isVisible());
        QVERIFY(f.password()->text().isEmpty());
    }

    void send_trims_the_email_only_and_clears_the_password()
    {
        PopupFixture f;
        QSignalSpy requested(f.popup.get(), &LoginPopup::credential_login_requested);
        // Two blanks in front and one behind, all of which must be gone from the address that is
        // sent.
        QTest::keyClicks(f.email(), QStringLiteral("  seller@example.com "));
        QTest::keyClicks(f.password(), QStringLiteral(" pass word "));
        QTest::mouseClick(f.login(), Qt::LeftButton);

        QCOMPARE(int(f.sent.size()), 1);
        QCOMPARE(f.sent[0].email, QStringLiteral("seller@example.com"));
        // Blanks can belong to a password, so it goes out as typed.
        QCOMPARE(f.sent[0].password, QStringLiteral(" pass word "));
        QCOMPARE(requested.size(), 1);
        // The signal carries the address as its one argument, so its receivers do not get the
        // password.
        QCOMPARE(requested.at(0), QVariantList{QStringLiteral("seller@example.com")});
        // The field is emptied as soon as the request is sent, before any outcome is known.
        QVERIFY(f.password()->text().isEmpty());

        QVERIFY(f.popup->is_logging_in());
        QCOMPARE(f.status()->text(), QStringLiteral("로그인 중입니다..."));
        QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: green;"));
        QVERIFY(f.busy()->isVisible());
        for (QWidget *w : {static_cast<QWidget *>(f.login()), static_cast<QWidget *>(f.email()),
                           static_cast<QWidget *>(f.password()), static_cast<QWidget *>(f.show_button())})
            QVERIFY(!w->isEnabled());
        // The close button stays usable, so the seller can leave while a request has no answer
        // yet.
        QVERIFY(f.find<QPushButton>("close_button")->isEnabled());
    }

    void empty_fields_are_refused_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << ""
                                    << "";
        // Blanks alone count as empty, since the address is trimmed before it is used.
        QTest::newRow("blank e-mail") << "   "
                                      << "secret";
        QTest::newRow("no password") << "seller@example.com"
                                     << "";
    }
    void empty_fields_are_refused()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        PopupFixture f;
        f.email()->setText(email);
        f.password()->setText(password);
        QTest::mouseClick(f.login(), Qt::LeftButton);
        QVERIFY(f.sent.empty());
        QCOMPARE(f.status()->text(), QStringLiteral("이메일과 비밀번호를 모두 입력하세요."));
        QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: red;"));
        // A refusal starts no request: the popup stays idle and the button stays enabled for
        // another try.
        QVERIFY(!f.popup->is_logging_in());
        QVERIFY(f.login()->isEnabled());
    }

    void success_accepts_after_the_delay()
    {
        // Short delays keep the test quick while still leaving a gap in which the popup must be
        // open.
        PopupFixture f({.accept_after_success = 50ms, .reject_after_closed_window = 50ms});
        f.email()->setText(QStringLiteral("seller@example.com"));
        f.password()->setText(QStringLiteral("secret"));
        // Sends a request first, so that the outcome below meets a popup that is logging in.
        QTest::keyClick(f.password(), Qt::Key_Return);
        QSignalSpy accepted(f.popup.get(), &QDialog::accepted);

        f.popup->handle_login_status({LoginResult::succeeded, QStringLiteral("로그인 성공")});
        QCOMPARE(f.status()->text(), QStringLiteral("로그인 성공! 창을 닫는 중..."));
        QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: green;"));
        QVERIFY(!f.busy()->isVisible());
        QVERIFY(!f.popup->is_logging_in());
        // The event loop has not run since the outcome came in, so the close timer cannot have
        // fired yet. QTRY_COMPARE below runs the loop until it does.
        QVERIFY(f.popup->isVisible());
        QTRY_COMPARE(accepted.size(), 1);
        QVERIFY(!f.popup->isVisible());
    }

    void failures_show_their_message_data()
    {
        QTest::addColumn<LoginResult>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        // The one failure kind here that closes the popup by itself.
        QTest::newRow("timed out") << LoginResult::timed_out << QStringLiteral("로그인 시간 초과") << true;
        QTest::newRow("refused") << LoginResult::refused << QStringLiteral("이메일 또는 비밀번호를 확인해주세요.")
                                 << false;
        // The kind decides, not the words: a site's refusal that speaks of a timeout leaves the popup open.
        QTest::newRow("refused, words of a timeout")
            << LoginResult::refused << QStringLiteral("요청 시간 초과: 다시 시도해주세요.") << false;
        QTest::newRow("failed") << LoginResult::failed << QStringLiteral("로그인 폼을 찾을 수 없습니다.") << false;
        QTest::newRow("cancelled") << LoginResult::cancelled << QStringLiteral("로그인 오류: 로그인이 중단되었습니다")
                                   << false;
        QTest::newRow("logged out") << LoginResult::logged_out
                                    << QStringLiteral("브라우저를 재초기화했습니다. 다시 로그인하세요.") << false;
    }
    void failures_show_their_message()
    {
        QFETCH(LoginResult, result);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        PopupFixture f({.accept_after_success = 50ms, .reject_after_closed_window = 50ms});
        f.email()->setText(QStringLiteral("seller@example.com"));
        f.password()->setText(QStringLiteral("secret"));
        QTest::keyClick(f.password(), Qt::Key_Return);
        QSignalSpy rejected(f.popup.get(), &QDialog::rejected);
        // QDialog emits finished for accept and reject alike, so the rows that stay open need just
        // this one spy to rule out both.
        QSignalSpy finished(f.popup.get(), &QDialog::finished);

        f.popup->handle_login_status({result, message});
        QCOMPARE(f.status()->text(), message);
        QCOMPARE(f.status()->styleSheet(), QStringLiteral("color: red;"));
        QVERIFY(!f.busy()->isVisible());
        // The inputs are unlocked after every failure, also after the one that is about to close
        // the popup.
        QVERIFY(f.login()->isEnabled() && f.email()->isEnabled() && f.password()->isEnabled() &&
                f.show_button()->isEnabled());
        if (closes)
        {
            // Still open right after the outcome, so the message can be read during the delay.
            QVERIFY(f.popup->isVisible());
            QTRY_COMPARE(rejected.size(), 1);
        }
        else
        {
            // Four times the close delay: a popup that was going to close has closed by then.
            QTest::qWait(200);
            QCOMPARE(finished.size(), 0);
            QVERIFY(f.popup->isVisible());
        }
    }

    void the_product_delays()
    {
        // The other tests here replace the delays or do not wait for them, so the defaults are
        // checked on their own, without the cost of waiting them out.
        QCOMPARE(vorn::LoginPopupTimings{}.accept_after_success, 1500ms);
        QCOMPARE(vorn::LoginPopupTimings{}.reject_after_closed_window, 3000ms);
    }

    void closing_clears_the_password()
    {
        PopupFixture f;
        QTest::keyClicks(f.password(), QStringLiteral("secret"));
        QTest::mouseClick(f.find<QPushButton>("close_button"), Qt::LeftButton);
        QVERIFY(!f.popup->isVisible());
        QVERIFY(f.password()->text().isEmpty());
        // Closing with a typed password must drop it and not send it.
        QVERIFY(f.sent.empty());
    }

    void password_visibility_toggles()
    {
        PopupFixture f;
        QTest::mouseClick(f.show_button(), Qt::LeftButton);
        QCOMPARE(f.password()->echoMode(), QLineEdit::Normal);
        // The label names what the next click does: it reads "숨기기" (hide) while the password is
        // readable and "표시" (show) while it is masked.
        QCOMPARE(f.show_button()->text(), QStringLiteral("숨기기"));
        QTest::mouseClick(f.show_button(), Qt::LeftButton);
        QCOMPARE(f.password()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.show_button()->text(), QStringLiteral("표시"));
    }

    void saved_email_fills_the_field_and_focuses_the_password()
    {
        PopupFixture f;
        // An empty saved address is accepted and leaves the field empty.
        f.popup->set_saved_email(QString());
        QVERIFY(f.email()->text().isEmpty());
        f.popup->set_saved_email(QStringLiteral("seller@example.com"));
        QCOMPARE(f.email()->text(), QStringLiteral("seller@example.com"));
        // With the address filled in, the password is what is left to type, so the focus goes
        // there.
        QCOMPARE(f.popup->focusWidget(), f.password());
    }
};

// Creates the QApplication and runs the slots. The class with Q_OBJECT is defined in this source
// file, so its moc output has to be included after it.
QTEST_MAIN(TestLoginPopup)
#include "test_login_popup.moc"
