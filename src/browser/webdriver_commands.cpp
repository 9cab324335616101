/*
 * Holds the table of WebDriver commands and turns an entry into a request path. A caller looks a
 * command up by name with command_spec(), which yields its HTTP method, path template and class of
 * time limit, and then passes the template to fill_path(), which puts in the session id and the
 * percent-encoded parameters. The table is constant and the functions keep no state, so threads
 * may use them at the same time. Names are matched when the program runs: an unknown command or a
 * missing parameter shows up as an exception, not as a compile error.
 */
#include "browser/webdriver_commands.h"

#include "browser/webdriver_errors.h"

#include <array>

namespace vorn::webdriver
{
namespace
{
using enum HttpMethod;

// The name is the lookup key and must match the string passed to command_spec() exactly, including
// case. Several commands share a path and differ in method alone, such as the three on "/window".
// A placeholder is a colon and a name filling a whole path segment; those other than :sessionId
// must be supplied by the caller under the same name. Entries without a limit take the default of
// CommandSpec, so a new command that can wait on a page load or a script has to name its limit.
constexpr std::array COMMANDS{
    CommandSpec{"status", get, "/status"},
    CommandSpec{"newSession", post, "/session"},
    CommandSpec{"deleteSession", del, "/session/:sessionId", CommandLimit::quit},
    CommandSpec{"getTimeouts", get, "/session/:sessionId/timeouts"},
    CommandSpec{"setTimeouts", post, "/session/:sessionId/timeouts"},
    CommandSpec{"navigateTo", post, "/session/:sessionId/url", CommandLimit::page_load},
    CommandSpec{"getCurrentUrl", get, "/session/:sessionId/url"},
    CommandSpec{"back", post, "/session/:sessionId/back", CommandLimit::page_load},
    CommandSpec{"forward", post, "/session/:sessionId/forward", CommandLimit::page_load},
    CommandSpec{"refresh", post, "/session/:sessionId/refresh", CommandLimit::page_load},
    CommandSpec{"getTitle", get, "/session/:sessionId/title"},
    CommandSpec{"getWindowHandle", get, "/session/:sessionId/window"},
    CommandSpec{"closeWindow", del, "/session/:sessionId/window"},
    CommandSpec{"switchToWindow", post, "/session/:sessionId/window"},
    CommandSpec{"getWindowHandles", get, "/session/:sessionId/window/handles"},
    CommandSpec{"newWindow", post, "/session/:sessionId/window/new"},
    CommandSpec{"switchToFrame", post, "/session/:sessionId/frame"},
    CommandSpec{"switchToParentFrame", post, "/session/:sessionId/frame/parent"},
    CommandSpec{"getWindowRect", get, "/session/:sessionId/window/rect"},
    CommandSpec{"setWindowRect", post, "/session/:sessionId/window/rect"},
    CommandSpec{"maximizeWindow", post, "/session/:sessionId/window/maximize"},
    CommandSpec{"getActiveElement", get, "/session/:sessionId/element/active"},
    CommandSpec{"findElement", post, "/session/:sessionId/element"},
    CommandSpec{"findElements", post, "/session/:sessionId/elements"},
    CommandSpec{"findElementFromElement", post, "/session/:sessionId/element/:id/element"},
    CommandSpec{"findElementsFromElement", post, "/session/:sessionId/element/:id/elements"},
    CommandSpec{"isElementSelected", get, "/session/:sessionId/element/:id/selected"},
    CommandSpec{"isElementDisplayed", get, "/session/:sessionId/element/:id/displayed"},
    CommandSpec{"isElementEnabled", get, "/session/:sessionId/element/:id/enabled"},
    CommandSpec{"getElementAttribute", get, "/session/:sessionId/element/:id/attribute/:name"},
    CommandSpec{"getElementProperty", get, "/session/:sessionId/element/:id/property/:name"},
    CommandSpec{"getElementCssValue", get, "/session/:sessionId/element/:id/css/:name"},
    CommandSpec{"getElementText", get, "/session/:sessionId/element/:id/text"},
    CommandSpec{"getElementTagName", get, "/session/:sessionId/element/:id/name"},
    CommandSpec{"getElementRect", get, "/session/:sessionId/element/:id/rect"},
    CommandSpec{"elementClick", post, "/session/:sessionId/element/:id/click"},
    CommandSpec{"performActions", post, "/session/:sessionId/actions"},
    CommandSpec{"elementClear", post, "/session/:sessionId/element/:id/clear"},
    CommandSpec{"elementSendKeys", post, "/session/:sessionId/element/:id/value"},
    CommandSpec{"getPageSource", get, "/session/:sessionId/source"},
    CommandSpec{"executeScript", post, "/session/:sessionId/execute/sync", CommandLimit::script},
    CommandSpec{"executeAsyncScript", post, "/session/:sessionId/execute/async", CommandLimit::script},
    CommandSpec{"getAllCookies", get, "/session/:sessionId/cookie"},
    CommandSpec{"getNamedCookie", get, "/session/:sessionId/cookie/:name"},
    CommandSpec{"addCookie", post, "/session/:sessionId/cookie"},
    CommandSpec{"deleteCookie", del, "/session/:sessionId/cookie/:name"},
    CommandSpec{"deleteAllCookies", del, "/session/:sessionId/cookie"},
    CommandSpec{"dismissAlert", post, "/session/:sessionId/alert/dismiss"},
    CommandSpec{"acceptAlert", post, "/session/:sessionId/alert/accept"},
    CommandSpec{"getAlertText", get, "/session/:sessionId/alert/text"},
    CommandSpec{"takeScreenshot", get, "/session/:sessionId/screenshot"},
};
} // namespace

const CommandSpec &command_spec(std::string_view name)
{
    // A linear search over a few dozen entries, small beside the HTTP round trip that follows. The
    // reference points into the constant table and stays valid for the life of the program.
    for (const CommandSpec &command_entry : COMMANDS)
    {
        if (command_entry.name == name)
        {
            return command_entry;
        }
    }
    throw UnknownCommandError("unknown command", "no such command in the client: " + std::string(name));
}

// Copies the template from left to right and replaces its placeholders. With session "s1" and id
// "e 1", "/session/:sessionId/element/:id/name" becomes "/session/s1/element/e%201/name".
std::string fill_path(std::string_view path_template, std::string_view session_id,
                      const std::vector<std::pair<std::string, std::string>> &params)
{
    std::string path;
    // The 64 extra bytes are room for parameter values; a longer path just makes the string grow.
    path.reserve(path_template.size() + session_id.size() + 64);
    std::size_t pos = 0;
    while (pos < path_template.size())
    {
        const std::size_t colon = path_template.find(':', pos);
        if (colon == std::string_view::npos)
        {
            // No placeholder is left, so the rest of the template is literal. A template without
            // any, such as "/status", is copied whole here.
            path.append(path_template.substr(pos));
            break;
        }
        path.append(path_template.substr(pos, colon - pos));
        // A placeholder runs to the next slash, or to the end of the template as in
        // "/cookie/:name".
        std::size_t end = path_template.find('/', colon);
        if (end == std::string_view::npos)
        {
            end = path_template.size();
        }
        // The name without its colon: in "/session/:sessionId/url" the colon is at 9 and the next
        // slash at 19, so 19 - 9 - 1 = 9 characters are taken.
        const std::string_view key = path_template.substr(colon + 1, end - colon - 1);
        if (key == "sessionId")
        {
            // The session id is inserted as it is, without percent-encoding.
            path.append(session_id);
        }
        else
        {
            bool found = false;
            // The first parameter with a matching name wins; parameters the template does not
            // mention are ignored.
            for (const auto &[param, value] : params)
            {
                if (param == key)
                {
                    // Cookie and attribute names may hold any character; only unreserved ones
                    // go into a path as they are.
                    for (const char c : value)
                    {
                        // Through unsigned char, since a plain char may be negative from 0x80 up
                        // and would index outside HEX. Multi-byte UTF-8 is encoded byte by byte.
                        const auto byte = static_cast<unsigned char>(c);
                        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                                c == '~';
                        if (unreserved)
                        {
                            path.push_back(c);
                        }
                        else
                        {
                            static constexpr char HEX[] = "0123456789ABCDEF";
                            path.push_back('%');
                            // High half first, then the low half: "/" is 0x2F and becomes "%2F",
                            // so a slash inside a cookie name does not start a new path segment.
                            path.push_back(HEX[byte >> 4]);
                            path.push_back(HEX[byte & 0x0F]);
                        }
                    }
                    found = true;
                    break;
                }
            }
            // Fails before any request is made; a path with the placeholder still in it would
            // address something else.
            if (!found)
            {
                throw InvalidArgumentError("invalid argument", "missing path parameter: " + std::string(key));
            }
        }
        // Continues at the slash itself, which the next round copies as literal text. Inserted
        // values go to `path` and are not scanned again, so a colon in one is not taken for a
        // placeholder.
        pos = end;
    }
    return path;
}

std::string_view method_name(HttpMethod method) noexcept
{
    switch (method)
    {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::del:
        return "DELETE";
    }
    // Reached for a value outside the enumerators; the function is noexcept and so returns a
    // method here instead of throwing.
    return "GET";
}
} // namespace vorn::webdriver
