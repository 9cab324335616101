/*
 * Turns the error string of a WebDriver reply into a typed C++ exception, and tells from a caught
 * exception whether the browser is still there. Both halves rest on the same table: throw_error
 * picks the class by exact match of the string, and is_browser_gone later looks at that class,
 * reading the message text just for UnknownError. Moving a string to another class in the table
 * can therefore change which failures count as a lost browser.
 */
#include "browser/webdriver_errors.h"

#include <array>
#include <string_view>

namespace vorn::webdriver
{
namespace
{
// Each instantiation has the same signature whatever class it throws, which lets one table hold
// them all as plain function pointers.
template <typename Error> [[noreturn]] void throw_as(const std::string &code, const std::string &message)
{
    throw Error(code, message);
}

using Raiser = void (*)(const std::string &, const std::string &);

// The code is a view, so it must point at text that lives as long as the table, as the string
// literals below do.
struct ErrorKind
{
    std::string_view code;
    Raiser throw_as;
};

// The W3C error strings, in the order of the protocol's error table, then the legacy strings that
// chromedriver still sends for some failures.
constexpr std::array ERROR_TABLE{
    ErrorKind{"element click intercepted", &throw_as<ElementClickInterceptedError>},
    ErrorKind{"element not interactable", &throw_as<ElementNotInteractableError>},
    ErrorKind{"insecure certificate", &throw_as<UnknownError>},
    ErrorKind{"invalid argument", &throw_as<InvalidArgumentError>},
    ErrorKind{"invalid cookie domain", &throw_as<InvalidArgumentError>},
    ErrorKind{"invalid element state", &throw_as<InvalidElementStateError>},
    ErrorKind{"invalid selector", &throw_as<InvalidSelectorError>},
    ErrorKind{"invalid session id", &throw_as<InvalidSessionIdError>},
    ErrorKind{"javascript error", &throw_as<JavascriptError>},
    ErrorKind{"move target out of bounds", &throw_as<InvalidArgumentError>},
    ErrorKind{"no such alert", &throw_as<UnknownError>},
    ErrorKind{"no such cookie", &throw_as<UnknownError>},
    ErrorKind{"no such element", &throw_as<NoSuchElementError>},
    ErrorKind{"no such frame", &throw_as<NoSuchFrameError>},
    ErrorKind{"no such window", &throw_as<NoSuchWindowError>},
    ErrorKind{"no such shadow root", &throw_as<NoSuchElementError>},
    ErrorKind{"script timeout", &throw_as<TimeoutError>},
    ErrorKind{"session not created", &throw_as<SessionNotCreatedError>},
    ErrorKind{"stale element reference", &throw_as<StaleElementReferenceError>},
    ErrorKind{"detached shadow root", &throw_as<StaleElementReferenceError>},
    ErrorKind{"timeout", &throw_as<TimeoutError>},
    ErrorKind{"unable to set cookie", &throw_as<UnknownError>},
    ErrorKind{"unable to capture screen", &throw_as<UnknownError>},
    ErrorKind{"unexpected alert open", &throw_as<UnexpectedAlertOpenError>},
    ErrorKind{"unknown command", &throw_as<UnknownCommandError>},
    ErrorKind{"unknown method", &throw_as<UnknownCommandError>},
    ErrorKind{"unsupported operation", &throw_as<UnknownError>},
    ErrorKind{"unknown error", &throw_as<UnknownError>},
    ErrorKind{"script timeout error", &throw_as<TimeoutError>},
    ErrorKind{"element not visible", &throw_as<ElementNotInteractableError>},
};

// chromedriver reports a browser that crashed or went away as an "unknown error" with one of these.
constexpr std::array GONE_MARKERS{
    std::string_view{"chrome not reachable"},
    std::string_view{"disconnected"},
    std::string_view{"session deleted"},
};
} // namespace

// Several strings can share a class, but the exception keeps the string it was given: "no such
// cookie" raises UnknownError whose error_code() is still "no such cookie".
void throw_error(const std::string &error_code, const std::string &message)
{
    for (const ErrorKind &kind : ERROR_TABLE)
    {
        if (kind.code == error_code)
        {
            // Leaves the function by exception, so the search ends at the first match.
            kind.throw_as(error_code, message);
        }
    }
    throw UnknownError(error_code, message);
}

bool is_browser_gone(const WebDriverError &error) noexcept
{
    // These two classes settle the question by themselves, whatever their message says.
    if (dynamic_cast<const ConnectionError *>(&error) != nullptr ||
        dynamic_cast<const InvalidSessionIdError *>(&error) != nullptr)
    {
        return true;
    }
    // The markers count in an UnknownError alone; a JavascriptError whose message happens to
    // contain "disconnected" does not mean a lost browser.
    if (dynamic_cast<const UnknownError *>(&error) == nullptr)
    {
        return false;
    }
    const std::string_view message = error.what();
    for (const std::string_view marker : GONE_MARKERS)
    {
        // The marker may stand anywhere in the message, but upper and lower case must match.
        if (message.find(marker) != std::string_view::npos)
        {
            return true;
        }
    }
    return false;
}
} // namespace vorn::webdriver
