/*
 * Checks how WebDriver error strings become C++ exceptions and which of those exceptions mean that
 * the browser is lost. A table row gives throw_error() a code, the test catches the result as the
 * base class WebDriverError, and kind_of() turns its dynamic type back into a name to compare with
 * the row. The second table passes the caught error to is_browser_gone() instead. The tests share
 * no state, so their order does not matter.
 */
#include "browser/webdriver_errors.h"

#include <QTest>

#include <functional>

using namespace vorn::webdriver;

namespace
{
// Which typed error a thrown error is, by name, so a table row can say what it expects.
QString kind_of(const WebDriverError &error)
{
// The type and the returned text come from the same macro argument, so they cannot drift apart.
// Each use expands to an if that returns on a match.
#define VORN_KIND(Name)                                                                                                \
    if (dynamic_cast<const Name *>(&error) != nullptr)                                                                 \
        return QStringLiteral(#Name);
    // The first match wins, so a type derived from another one in this list has to stand before
    // its base. A type that is not listed comes out as "WebDriverError".
    VORN_KIND(NoSuchElementError)
    VORN_KIND(StaleElementReferenceError)
    VORN_KIND(NoSuchWindowError)
    VORN_KIND(NoSuchFrameError)
    VORN_KIND(TimeoutError)
    VORN_KIND(InvalidSessionIdError)
    VORN_KIND(SessionNotCreatedError)
    VORN_KIND(JavascriptError)
    VORN_KIND(ElementNotInteractableError)
    VORN_KIND(ElementClickInterceptedError)
    VORN_KIND(InvalidArgumentError)
    VORN_KIND(InvalidSelectorError)
    VORN_KIND(InvalidElementStateError)
    VORN_KIND(UnexpectedAlertOpenError)
    VORN_KIND(UnknownCommandError)
    VORN_KIND(UnknownError)
    VORN_KIND(ConnectionError)
    VORN_KIND(ProtocolError)
#undef VORN_KIND
    return QStringLiteral("WebDriverError");
}
} // namespace

class TestWebDriverErrors final : public QObject
{
    Q_OBJECT

private slots:
    void error_string_selects_the_typed_error_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("kind");
        // The code doubles as the row's name, so a failure shows at once which string was mapped
        // wrongly.
        const auto row = [](const char *code, const char *kind) {
            QTest::newRow(code) << QString::fromUtf8(code) << QString::fromUtf8(kind);
        };
        row("no such element", "NoSuchElementError");
        row("stale element reference", "StaleElementReferenceError");
        row("no such window", "NoSuchWindowError");
        row("no such frame", "NoSuchFrameError");
        row("timeout", "TimeoutError");
        // Two codes share one type here, as "unknown command" and "unknown method" do below. The
        // code kept in the error still tells them apart.
        row("script timeout", "TimeoutError");
        row("invalid session id", "InvalidSessionIdError");
        row("session not created", "SessionNotCreatedError");
        row("javascript error", "JavascriptError");
        row("element not interactable", "ElementNotInteractableError");
        row("element click intercepted", "ElementClickInterceptedError");
        row("invalid argument", "InvalidArgumentError");
        row("invalid selector", "InvalidSelectorError");
        row("invalid element state", "InvalidElementStateError");
        row("unexpected alert open", "UnexpectedAlertOpenError");
        row("unknown command", "UnknownCommandError");
        row("unknown method", "UnknownCommandError");
        row("unknown error", "UnknownError");
        // A code the table does not know falls back to UnknownError, so a newer driver still
        // produces a typed error.
        row("something new in a later protocol", "UnknownError");
        row("", "UnknownError");
        // Near misses must not match a longer or shorter table entry.
        row("no such element ", "UnknownError");
        // The comparison is case-sensitive.
        row("No Such Element", "UnknownError");
    }

    void error_string_selects_the_typed_error()
    {
        QFETCH(QString, code);
        QFETCH(QString, kind);
        try
        {
            throw_error(code.toStdString(), "message from the driver");
        }
        catch (const WebDriverError &error)
        {
            QCOMPARE(kind_of(error), kind);
            // The code is kept exactly as received, also when the type is shared or is the
            // fallback: "script timeout" gives a TimeoutError whose code is still "script
            // timeout".
            QCOMPARE(QString::fromStdString(error.error_code()), code);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("message from the driver"));
            return;
        }
        // Reached only when throw_error() comes back without throwing, since the handler above
        // returns.
        QFAIL("throw_error returned");
    }

    void browser_gone_only_for_a_dead_session_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("gone");
        QTest::newRow("invalid session") << QStringLiteral("invalid session id") << QStringLiteral("session deleted")
                                         << true;
        // "unknown error" covers many failures, so the message has to decide. This row and the
        // next two hold phrases that mean a lost browser.
        QTest::newRow("chrome not reachable")
            << QStringLiteral("unknown error") << QStringLiteral("chrome not reachable") << true;
        QTest::newRow("disconnected") << QStringLiteral("unknown error")
                                      << QStringLiteral("disconnected: not connected to DevTools") << true;
        QTest::newRow("session deleted by crash")
            << QStringLiteral("unknown error")
            << QStringLiteral("session deleted as the browser has closed the connection") << true;
        // The same code without such a phrase is an ordinary failure, and the session goes on.
        QTest::newRow("other unknown error")
            << QStringLiteral("unknown error") << QStringLiteral("cannot determine loading status") << false;
        // A closed window is not a closed browser, as other windows may still be open.
        QTest::newRow("no such window") << QStringLiteral("no such window")
                                        << QStringLiteral("target window already closed") << false;
        // The message contains "disconnected", but the code is not "unknown error", so the phrase
        // alone must not count.
        QTest::newRow("timeout") << QStringLiteral("timeout") << QStringLiteral("timeout: disconnected?") << false;
        QTest::newRow("no such element") << QStringLiteral("no such element") << QStringLiteral("unable to locate")
                                         << false;
    }

    void browser_gone_only_for_a_dead_session()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, gone);
        try
        {
            throw_error(code.toStdString(), message.toStdString());
        }
        catch (const WebDriverError &error)
        {
            QCOMPARE(is_browser_gone(error), gone);
        }
    }

    // These errors are built directly, as they do not come from an error string of the driver. A
    // refused connection counts as a lost browser although its message has none of the phrases
    // above, while an unreadable answer does not.
    void dead_connection_means_browser_gone()
    {
        QVERIFY(is_browser_gone(ConnectionError("connection", "Connection refused")));
        QVERIFY(!is_browser_gone(ProtocolError("protocol", "not JSON")));
    }
};

QTEST_GUILESS_MAIN(TestWebDriverErrors)
#include "test_webdriver_errors.moc"
