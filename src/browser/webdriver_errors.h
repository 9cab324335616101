#pragma once

#include <stdexcept>
#include <string>

// The W3C WebDriver error family. The kind is decided by the "error" string of a reply's value, never
// by the HTTP status alone; a connection that is gone (chromedriver dead, refused, reset, request time
// limit passed) is its own kind, so callers can tell that the browser is gone.
namespace vorn::webdriver
{
class WebDriverError : public std::runtime_error
{
public:
    WebDriverError(std::string error_code, const std::string &message)
        : std::runtime_error(message), m_error_code(std::move(error_code))
    {}
    // The W3C error string, e.g. "no such element"; "connection" for a dead connection.
    const std::string &error_code() const noexcept { return m_error_code; }

private:
    std::string m_error_code;
};

#define VORN_WEBDRIVER_ERROR(Name)                                                                                     \
    class Name final : public WebDriverError                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using WebDriverError::WebDriverError;                                                                          \
    };

VORN_WEBDRIVER_ERROR(NoSuchElementError)           // "no such element"
VORN_WEBDRIVER_ERROR(StaleElementReferenceError)   // "stale element reference"
VORN_WEBDRIVER_ERROR(NoSuchWindowError)            // "no such window"
VORN_WEBDRIVER_ERROR(NoSuchFrameError)             // "no such frame"
VORN_WEBDRIVER_ERROR(TimeoutError)                 // "timeout", "script timeout"
VORN_WEBDRIVER_ERROR(InvalidSessionIdError)        // "invalid session id"
VORN_WEBDRIVER_ERROR(SessionNotCreatedError)       // "session not created"
VORN_WEBDRIVER_ERROR(JavascriptError)              // "javascript error"
VORN_WEBDRIVER_ERROR(ElementNotInteractableError)  // "element not interactable"
VORN_WEBDRIVER_ERROR(ElementClickInterceptedError) // "element click intercepted"
VORN_WEBDRIVER_ERROR(InvalidArgumentError)         // "invalid argument"
VORN_WEBDRIVER_ERROR(InvalidSelectorError)         // "invalid selector"
VORN_WEBDRIVER_ERROR(InvalidElementStateError)     // "invalid element state"
VORN_WEBDRIVER_ERROR(UnexpectedAlertOpenError)     // "unexpected alert open"
VORN_WEBDRIVER_ERROR(UnknownCommandError)          // "unknown command", "unknown method"
VORN_WEBDRIVER_ERROR(UnknownError)                 // "unknown error" and any string not in the table
VORN_WEBDRIVER_ERROR(ConnectionError)              // transport failed: no reply, refused, reset, time limit
VORN_WEBDRIVER_ERROR(ProtocolError)                // a reply that is not the JSON the protocol promises

#undef VORN_WEBDRIVER_ERROR

// Throws the typed error for a W3C error string (the ordered table lives in the .cpp).
[[noreturn]] void throw_error(const std::string &error_code, const std::string &message);

// True for errors that mean the browser or its driver is gone for good.
bool is_browser_gone(const WebDriverError &error) noexcept;
} // namespace vorn::webdriver
