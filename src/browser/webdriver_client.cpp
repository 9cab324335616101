/*
 * Talks to chromedriver over HTTP on behalf of a browser session, its elements and its cookies.
 * The public calls go through Session::command(), which refuses once the session is quit and
 * repeats a request that a page dialog blocked, then through send(), which builds the URL and
 * body, picks the time limit, unwraps the "value" of the reply and turns error replies into
 * exceptions. Typed wrappers then check the JSON shape and raise ProtocolError when it is wrong.
 * Elements hold a shared pointer to their session and send through it. The timeouts, the quit flag
 * and the stop callback live in Session::Impl, shared by the calling threads.
 */
#include "browser/webdriver_client.h"

#include "browser/http_transport.h"
#include "browser/webdriver_commands.h"
#include "browser/webdriver_errors.h"
#include "platform/logger.h"

#include <atomic>
#include <mutex>

namespace vorn::webdriver
{
namespace
{
// The logger is built on first use, not during static initialization, and the language makes that
// first use thread-safe.
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.webdriver_client");
    return logger;
}

// Key that marks a JSON object as an element reference. element_from_json reads it and
// Element::to_json writes it, so an element survives the trip into a script and back.
constexpr const char *ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
// The W3C defaults, in force until the session reports or is given others.
constexpr long long DEFAULT_PAGE_LOAD_MS = 300'000;
// Also the fallback when the reported script timeout is null or not an integer, see timeout_from.
constexpr long long DEFAULT_SCRIPT_MS = 30'000;

using PathParams = std::vector<std::pair<std::string, std::string>>;

// CSS.escape() of the CSS Object Model, on UTF-8 bytes: everything from U+0080 up passes unchanged.
std::string css_escape_identifier(const std::string &identifier)
{
    // Lower-case digits here; CSS reads hex escapes in either case.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(identifier.size() + 8);
    // Writes a byte as a CSS code point escape without a leading zero: 0x1F becomes "\1f " and
    // 0x07 becomes "\7 ". The closing space belongs to the escape and ends it. Without it the
    // class "1a" would come out as "\31a", which CSS reads as the single code point U+031A, where
    // "\31 a" is a "1" followed by an "a".
    const auto hex_escape = [&escaped](unsigned char byte) {
        escaped.push_back('\\');
        if (byte >= 0x10)
        {
            escaped.push_back(HEX[byte >> 4]);
        }
        escaped.push_back(HEX[byte & 0x0F]);
        escaped.push_back(' ');
    };
    for (std::size_t i = 0; i < identifier.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(identifier[i]);
        const bool digit = byte >= '0' && byte <= '9';
        // NUL cannot be escaped in CSS, so the replacement character U+FFFD stands in for it,
        // written as its three UTF-8 bytes.
        if (byte == 0)
        {
            // Control characters, and a digit where an identifier may not have one: in first
            // place, or second after a hyphen. "-1x" keeps its hyphen and becomes "-\31 x", while
            // the digit in "x1" passes unchanged.
            escaped.append("\xEF\xBF\xBD");
        }
        else if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F || (i == 0 && digit) ||
                 (i == 1 && digit && identifier[0] == '-'))
        {
            hex_escape(byte);
        }
        else if (i == 0 && byte == '-' && identifier.size() == 1)
        {
            // A lone hyphen is no identifier, so it is escaped; a hyphen with more text after it
            // falls through to the next branch.
            escaped.append("\\-");
        }
        else if (byte >= 0x80 || byte == '-' || byte == '_' || digit || (byte >= 'a' && byte <= 'z') ||
                 (byte >= 'A' && byte <= 'Z'))
        {
            escaped.push_back(static_cast<char>(byte));
        }
        else
        {
            // Remaining ASCII punctuation and the space need just a backslash: "a.b" becomes
            // "a\.b", one class name and not two.
            escaped.push_back('\\');
            escaped.push_back(static_cast<char>(byte));
        }
    }
    return escaped;
}

// Builds the request body shared by the four find commands, those of Session and those of Element.
// Selectors go in unchanged except for class names, which are escaped and prefixed with a dot.
Json locator(By by, const std::string &selector)
{
    switch (by)
    {
    case By::css:
        return Json{{"using", "css selector"}, {"value", selector}};
    case By::xpath:
        return Json{{"using", "xpath"}, {"value", selector}};
    case By::tag_name:
        return Json{{"using", "tag name"}, {"value", selector}};
    case By::class_name:
        // The W3C protocol has no class strategy; a class is a one-class CSS selector.
        return Json{{"using", "css selector"}, {"value", "." + css_escape_identifier(selector)}};
    }
    // Reached when `by` holds a value outside the enumerators, for instance one cast from an
    // integer.
    throw InvalidArgumentError("invalid argument", "unknown locator strategy");
}

[[noreturn]] void protocol_error(std::string_view command, std::string_view what)
{
    throw ProtocolError("protocol", std::string(command) + ": " + std::string(what));
}

// Takes the value as an rvalue so that the string is moved out and not copied, which matters for a
// whole page source.
std::string as_string(Json &&value, std::string_view command)
{
    if (!value.is_string())
    {
        protocol_error(command, "expected a string value");
    }
    return std::move(value.get_ref<std::string &>());
}

bool as_bool(const Json &value, std::string_view command)
{
    if (!value.is_boolean())
    {
        protocol_error(command, "expected a boolean value");
    }
    return value.get<bool>();
}

// One item that is not a string fails the whole list; no partial result is returned.
std::vector<std::string> as_strings(Json &&value, std::string_view command)
{
    if (!value.is_array())
    {
        protocol_error(command, "expected an array value");
    }
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (Json &item : value)
    {
        strings.push_back(as_string(std::move(item), command));
    }
    return strings;
}

// Reads one integer from the "timeouts" object of the capabilities. A missing object, a missing
// key, a null or a fractional number gives the fallback, so the request limit stays finite.
long long timeout_from(const Json &capabilities, const char *key, long long fallback)
{
    const auto timeouts = capabilities.find("timeouts");
    if (timeouts == capabilities.end() || !timeouts->is_object())
    {
        return fallback;
    }
    const auto value = timeouts->find(key);
    return value != timeouts->end() && value->is_number_integer() ? value->get<long long>() : fallback;
}
} // namespace

// State shared between threads. The timeouts and the quit flag are atomic because commands read
// them while another thread may be setting a timeout or quitting.
class Session::Impl
{
public:
    explicit Impl(RequestLimits request_limits) : limits(request_limits) {}

    const RequestLimits limits;
    std::atomic<long long> page_load_ms{DEFAULT_PAGE_LOAD_MS};
    std::atomic<long long> script_ms{DEFAULT_SCRIPT_MS};
    std::atomic<bool> quit{false};
    // Held for the whole of quit(), so a second quit waits for the first and then does nothing.
    std::mutex quit_mutex;
    // Stops the driver process; empty when nobody set one. quit() and set_on_quit() touch it under
    // quit_mutex.
    std::function<void()> on_quit;

    // Time allowed for one HTTP request. Page loads and scripts get the session's own timeout plus
    // a margin, so the driver can report its timeout before the request gives up: with the
    // defaults a page load gets 300 s + 60 s = 360 s and a script 30 s + 30 s = 60 s.
    HttpLimits limits_for(CommandLimit limit) const noexcept
    {
        switch (limit)
        {
        case CommandLimit::page_load:
            return {std::chrono::milliseconds(page_load_ms.load()) + limits.page_load, limits.connect};
        case CommandLimit::script:
            return {std::chrono::milliseconds(script_ms.load()) + limits.script, limits.connect};
        case CommandLimit::quit:
            return {limits.quit, limits.connect};
        case CommandLimit::command:
            break;
        }
        return {limits.command, limits.connect};
    }
};

// ---- Session ----------------------------------------------------------------------------------------

Session::Session(std::string base_url, std::string session_id, RequestLimits limits)
    : m_base_url(std::move(base_url)), m_session_id(std::move(session_id)), m_impl(std::make_unique<Impl>(limits))
{
    // The path templates start with "/", so trailing slashes of the base would double up in the
    // URL.
    while (!m_base_url.empty() && m_base_url.back() == '/')
    {
        m_base_url.pop_back();
    }
}

Session::~Session()
{
    // A session dropped without quit() must still not leave its driver process behind.
    if (!m_impl->quit.load() && m_impl->on_quit)
    {
        // A destructor that lets an exception out ends the program, so a failed stop is swallowed
        // here. No deleteSession is sent on this path.
        try
        {
            m_impl->on_quit();
        }
        catch (...)
        {}
    }
}

void Session::set_capabilities(Json capabilities)
{
    // The timeouts are read before the capabilities are moved into the member, since the move
    // leaves the parameter without its contents.
    m_impl->page_load_ms = timeout_from(capabilities, "pageLoad", DEFAULT_PAGE_LOAD_MS);
    m_impl->script_ms = timeout_from(capabilities, "script", DEFAULT_SCRIPT_MS);
    m_capabilities = std::move(capabilities);
}

Json Session::command(const std::string &name, const Json &body,
                      const std::vector<std::pair<std::string, std::string>> &path_params)
{
    return command(command_spec(name), body, path_params);
}

Json Session::command(const CommandSpec &command_entry, const Json &body,
                      const std::vector<std::pair<std::string, std::string>> &path_params)
{
    // Tested once, ahead of the first send. send() has no such test, so a call that has passed
    // this point still runs its course when another thread quits.
    if (m_impl->quit.load(std::memory_order_relaxed))
    {
        throw InvalidSessionIdError("invalid session id", "the session has been quit");
    }
    // An alert, confirm or prompt of the page makes chromedriver refuse the next command: it dismisses
    // the dialog and answers "unexpected alert open" without having run the command, so sending it
    // again is safe. Pages chain dialogs (an alert, then a confirm), hence a few tries; a page that
    // never stops opening them still ends in the error.
    constexpr int DIALOG_RETRIES = 5;
    // Attempts 0 to 5 make at most six sends. Other errors leave the loop at once, because the
    // command may already have run and repeating it could act twice.
    for (int attempt = 0;; ++attempt)
    {
        try
        {
            return send(command_entry, body, path_params);
        }
        catch (const UnexpectedAlertOpenError &error)
        {
            if (attempt >= DIALOG_RETRIES)
                throw;
            VLOG_DEBUG(log(), "{} refused while a page dialog was open, sent again: {}", command_entry.name,
                       error.what());
        }
    }
}

// One round trip without retry. Returns the "value" member of the reply, which is null for
// commands that have no result.
Json Session::send(const CommandSpec &command_entry, const Json &body,
                   const std::vector<std::pair<std::string, std::string>> &path_params)
{
    const std::string url = m_base_url + fill_path(command_entry.path, m_session_id, path_params);
    std::string request_body;
    if (command_entry.method == HttpMethod::post)
    {
        // A WebDriver POST must carry a JSON object even when it has no parameters, so a null body
        // becomes "{}". GET and DELETE leave the body empty and ignore `body`.
        request_body = body.is_null() ? std::string("{}") : body.dump();
    }
    // One buffer per thread, so concurrent calls do not share it and its capacity can be reused
    // from call to call. The parsed JSON owns its data, so the next request on this thread does
    // not disturb a returned value.
    thread_local std::string reply;
    const auto started = std::chrono::steady_clock::now();
    long status = 0;
    try
    {
        status = http_request(command_entry.method, url, request_body, m_impl->limits_for(command_entry.limit), reply);
    }
    catch (const ConnectionError &)
    {
        VLOG_DEBUG(log(), "{} failed: no reply from chromedriver", command_entry.name);
        throw;
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Logs the name and duration alone; bodies can hold typed text and cookies.
    VLOG_DEBUG(log(), "{} {:.2f} ms", command_entry.name, elapsed_ms);

    // With exceptions turned off, malformed JSON comes back as a discarded value, and the check
    // below reports it together with the HTTP status.
    Json parsed = Json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
    {
        protocol_error(command_entry.name, "reply is not a JSON object (HTTP status " + std::to_string(status) + ")");
    }
    const auto value_it = parsed.find("value");
    if (value_it == parsed.end())
    {
        protocol_error(command_entry.name, "reply has no value (HTTP status " + std::to_string(status) + ")");
    }
    Json &value = *value_it;
    if (value.is_object())
    {
        // The error code in the body is looked at before the HTTP status, since it selects the
        // precise exception type. A missing message is replaced by the code itself.
        const auto error = value.find("error");
        if (error != value.end() && error->is_string())
        {
            const auto message = value.find("message");
            std::string text = message != value.end() && message->is_string() ? message->get<std::string>()
                                                                              : error->get<std::string>();
            throw_error(error->get<std::string>(), text);
        }
    }
    // Catches a failure status whose value has no error string, which would otherwise pass for a
    // result.
    if (status >= 400)
    {
        throw UnknownError("unknown error", std::string(command_entry.name) + ": HTTP status " +
                                                std::to_string(status) + " without an error");
    }
    return std::move(value);
}

void Session::navigate(const std::string &url) { command(command_spec("navigateTo"), Json{{"url", url}}); }

void Session::refresh() { command(command_spec("refresh"), Json::object()); }

std::string Session::current_url() { return as_string(command(command_spec("getCurrentUrl")), "getCurrentUrl"); }

std::string Session::title() { return as_string(command(command_spec("getTitle")), "getTitle"); }

std::string Session::page_source() { return as_string(command(command_spec("getPageSource")), "getPageSource"); }

std::vector<std::string> Session::window_handles()
{
    return as_strings(command(command_spec("getWindowHandles")), "getWindowHandles");
}

std::string Session::current_window_handle()
{
    return as_string(command(command_spec("getWindowHandle")), "getWindowHandle");
}

std::string Session::new_window(const std::string &type)
{
    // The reply also names the type of window that was opened, which is dropped here. The check
    // for "handle" comes first because operator[] on a non-const object would insert a null for a
    // missing key.
    Json value = command(command_spec("newWindow"), Json{{"type", type}});
    if (!value.is_object() || !value.contains("handle"))
    {
        protocol_error("newWindow", "reply has no handle");
    }
    return as_string(std::move(value["handle"]), "newWindow");
}

void Session::switch_to_window(const std::string &handle)
{
    command(command_spec("switchToWindow"), Json{{"handle", handle}});
}

std::vector<std::string> Session::close_window()
{
    // After this the session has no current window until switch_to_window picks one; window
    // commands sent before that fail with "no such window".
    return as_strings(command(command_spec("closeWindow")), "closeWindow");
}

Element Session::find_element(By by, const std::string &selector)
{
    // shared_from_this() needs a shared_ptr that already owns the session and throws
    // std::bad_weak_ptr otherwise.
    return element_from_json(shared_from_this(), command(command_spec("findElement"), locator(by, selector)));
}

std::vector<Element> Session::find_elements(By by, const std::string &selector)
{
    // No match is an empty array and so an empty vector, while find_element gets an error from the
    // driver in that case.
    const Json value = command(command_spec("findElements"), locator(by, selector));
    if (!value.is_array())
    {
        protocol_error("findElements", "expected an array value");
    }
    std::vector<Element> elements;
    elements.reserve(value.size());
    const auto self = shared_from_this();
    for (const Json &item : value)
    {
        elements.push_back(element_from_json(self, item));
    }
    return elements;
}

Json Session::execute_script(const std::string &script, const Json &args)
{
    // Rejected here without a request. The script's result is returned as raw JSON; an element in
    // it is still a reference object, to be passed to element_from_json.
    if (!args.is_array())
    {
        throw InvalidArgumentError("invalid argument", "script arguments must be a JSON array");
    }
    return command(command_spec("executeScript"), Json{{"script", script}, {"args", args}});
}

std::vector<Cookie> Session::get_cookies()
{
    const Json value = command(command_spec("getAllCookies"));
    if (!value.is_array())
    {
        protocol_error("getAllCookies", "expected an array value");
    }
    std::vector<Cookie> cookies;
    cookies.reserve(value.size());
    for (const Json &item : value)
    {
        cookies.push_back(Cookie::from_json(item));
    }
    return cookies;
}

void Session::add_cookie(const Cookie &cookie)
{
    command(command_spec("addCookie"), Json{{"cookie", cookie.to_json()}});
}

void Session::delete_all_cookies() { command(command_spec("deleteAllCookies")); }

void Session::set_page_load_timeout(std::chrono::milliseconds timeout)
{
    // The driver is told first: if it refuses, the exception leaves the local value alone and the
    // request limit keeps matching the timeout in force.
    command(command_spec("setTimeouts"), Json{{"pageLoad", timeout.count()}});
    m_impl->page_load_ms = timeout.count();
}

void Session::set_script_timeout(std::chrono::milliseconds timeout)
{
    command(command_spec("setTimeouts"), Json{{"script", timeout.count()}});
    // Scripts started from now on use the new limit: a timeout of 45 s gives a request 75 s under
    // the default margin of 30 s.
    m_impl->script_ms = timeout.count();
}

void Session::quit()
{
    const std::lock_guard lock(m_impl->quit_mutex);
    if (m_impl->quit.load())
    {
        return;
    }
    std::exception_ptr failure;
    try
    {
        // Sent through send() and not command(), so a page dialog causes no retries and its error
        // is kept like any other. The failure is held back until the driver has been stopped.
        send(command_spec("deleteSession"), Json(), {});
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // From here on every call fails at once instead of reaching a driver that is going away.
    m_impl->quit = true;
    if (m_impl->on_quit)
    {
        try
        {
            // An error from stopping the driver is logged and not thrown, so the caller sees the
            // error of the session deletion, if there was one.
            m_impl->on_quit();
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "Stopping chromedriver failed: {}", error.what());
        }
        // Lets go of whatever the callback captured, now that it has run.
        m_impl->on_quit = nullptr;
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

bool Session::is_quit() const noexcept { return m_impl->quit.load(); }

void Session::set_on_quit(std::function<void()> on_quit)
{
    // Waits for a quit() in progress, so the callback is not replaced while it runs.
    const std::lock_guard lock(m_impl->quit_mutex);
    m_impl->on_quit = std::move(on_quit);
}

// ---- Element ----------------------------------------------------------------------------------------

Element::Element(std::shared_ptr<Session> session, std::string id) : m_session(std::move(session)), m_id(std::move(id))
{}

std::string Element::text() const
{
    return as_string(m_session->command(command_spec("getElementText"), Json(), {{"id", m_id}}), "getElementText");
}

std::optional<std::string> Element::attribute(const std::string &name) const
{
    // Null means the attribute is absent, which stays distinct from an empty string. Other JSON
    // types are returned as their JSON text, so a boolean true gives "true".
    Json value = m_session->command(command_spec("getElementAttribute"), Json(), {{"id", m_id}, {"name", name}});
    if (value.is_null())
    {
        return std::nullopt;
    }
    if (value.is_string())
    {
        return std::move(value.get_ref<std::string &>());
    }
    return value.dump();
}

Json Element::property(const std::string &name) const
{
    // The value keeps its JSON type, including null, unlike attribute(), which turns it into text.
    return m_session->command(command_spec("getElementProperty"), Json(), {{"id", m_id}, {"name", name}});
}

std::string Element::tag_name() const
{
    return as_string(m_session->command(command_spec("getElementTagName"), Json(), {{"id", m_id}}),
                     "getElementTagName");
}

bool Element::is_displayed() const
{
    return as_bool(m_session->command(command_spec("isElementDisplayed"), Json(), {{"id", m_id}}),
                   "isElementDisplayed");
}

bool Element::is_enabled() const
{
    return as_bool(m_session->command(command_spec("isElementEnabled"), Json(), {{"id", m_id}}), "isElementEnabled");
}

bool Element::is_selected() const
{
    return as_bool(m_session->command(command_spec("isElementSelected"), Json(), {{"id", m_id}}), "isElementSelected");
}

void Element::clear() const { m_session->command(command_spec("elementClear"), Json::object(), {{"id", m_id}}); }

void Element::send_keys(const std::string &text) const
{
    // The text may be a password: it goes into the request body only, which is never logged.
    m_session->command(command_spec("elementSendKeys"), Json{{"text", text}}, {{"id", m_id}});
}

void Element::click() const { m_session->command(command_spec("elementClick"), Json::object(), {{"id", m_id}}); }

Element Element::find_element(By by, const std::string &selector) const
{
    // The search starts at this element, but an XPath beginning with "//" still covers the whole
    // document; ".//" stays below the element.
    return element_from_json(
        m_session, m_session->command(command_spec("findElementFromElement"), locator(by, selector), {{"id", m_id}}));
}

std::vector<Element> Element::find_elements(By by, const std::string &selector) const
{
    const Json value =
        m_session->command(command_spec("findElementsFromElement"), locator(by, selector), {{"id", m_id}});
    if (!value.is_array())
    {
        protocol_error("findElementsFromElement", "expected an array value");
    }
    std::vector<Element> elements;
    elements.reserve(value.size());
    for (const Json &item : value)
    {
        elements.push_back(element_from_json(m_session, item));
    }
    return elements;
}

Json Element::to_json() const { return Json{{ELEMENT_KEY, m_id}}; }

// Accepts a single reference object. Null, an array or an object without the key throws, so a
// script result that may be null has to be tested first, and a list converted item by item.
Element element_from_json(const std::shared_ptr<Session> &session, const Json &value)
{
    if (value.is_object())
    {
        const auto id = value.find(ELEMENT_KEY);
        if (id != value.end() && id->is_string())
        {
            return Element(session, id->get<std::string>());
        }
    }
    throw ProtocolError("protocol", "value is not a web element reference");
}

// ---- Cookie -----------------------------------------------------------------------------------------

Json Cookie::to_json() const
{
    // The optional fields below are left out when unset, not sent as null or empty. Without a
    // domain the driver uses that of the current page, and without an expiry the cookie lasts for
    // the browser session.
    Json json{{"name", name}, {"value", value}, {"path", path}, {"secure", secure}, {"httpOnly", http_only}};
    if (!domain.empty())
    {
        json["domain"] = domain;
    }
    if (expiry)
    {
        json["expiry"] = *expiry;
    }
    if (same_site)
    {
        json["sameSite"] = *same_site;
    }
    return json;
}

Cookie Cookie::from_json(const Json &value)
{
    if (!value.is_object())
    {
        throw ProtocolError("protocol", "cookie is not a JSON object");
    }
    // Reading is lenient: a field that is missing or of another type counts as absent and gets its
    // default, so just a value that is no object at all throws.
    const auto text = [&value](const char *key) -> std::optional<std::string> {
        const auto it = value.find(key);
        return it != value.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    const auto flag = [&value](const char *key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    Cookie cookie;
    cookie.name = text("name").value_or("");
    cookie.value = text("value").value_or("");
    cookie.domain = text("domain").value_or("");
    cookie.path = text("path").value_or("/");
    cookie.secure = flag("secure");
    cookie.http_only = flag("httpOnly");
    cookie.same_site = text("sameSite");
    const auto expiry = value.find("expiry");
    // Accepts a fractional number too and cuts off the fraction, 12.9 becoming 12.
    if (expiry != value.end() && expiry->is_number())
    {
        cookie.expiry = expiry->get<long long>();
    }
    return cookie;
}
} // namespace vorn::webdriver
