#pragma once

#include "browser/webdriver_commands.h"
#include "browser/webdriver_errors.h"
#include "domain/json.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Our W3C WebDriver client for Chrome through chromedriver. Blocking calls, safe from several threads
// at once: each thread has its own keep-alive HTTP handle. Every request has a time limit, so no call
// hangs for ever; a request that passes it fails with ConnectionError.
//
// Note that the browser's "current window" is one per session, not per thread: whoever switches
// windows changes it for everyone. Features that work in tabs of their own coordinate through the
// browser lease, not through this client.
namespace vorn::webdriver
{
enum class By
{
    css,
    xpath,
    tag_name,
    class_name,
};

class Session;

// A reference to an element of the page, valid until the page drops it (then calls fail with
// StaleElementReferenceError).
class Element final
{
public:
    Element(std::shared_ptr<Session> session, std::string id);

    const std::string &id() const noexcept { return m_id; }

    std::string text() const;
    std::optional<std::string> attribute(const std::string &name) const;
    Json property(const std::string &name) const;
    std::string tag_name() const;
    bool is_displayed() const;
    bool is_enabled() const;
    bool is_selected() const;
    void clear() const;
    void send_keys(const std::string &text) const;
    // W3C Element Click.
    void click() const;
    // The same trusted press at the element's in-view centre with the same refusals (scrolled into view
    // when no part of it is in view; not interactable; intercepted by what covers it; stale), judged by
    // one page script and pressed by one pointer action. chromedriver's Element Click locates the element with a
    // dozen scripts of its own and costs three to five times as much.
    void pointer_click() const;

    Element find_element(By by, const std::string &selector) const;
    std::vector<Element> find_elements(By by, const std::string &selector) const;

    // The W3C web element reference, for passing this element into a page script.
    Json to_json() const;

private:
    std::shared_ptr<Session> m_session;
    std::string m_id;
};

struct Cookie
{
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<long long> expiry;
    std::optional<std::string> same_site;

    Json to_json() const;
    static Cookie from_json(const Json &value);
};

struct RequestLimits
{
    // Upper bound of one plain command's round trip.
    std::chrono::milliseconds command{std::chrono::seconds(60)};
    // Page loads (navigate, refresh) may take as long as the session's page-load timeout plus this.
    std::chrono::milliseconds page_load{std::chrono::seconds(60)};
    // Synchronous scripts may take as long as the session's script timeout plus this, so that the
    // driver's own "script timeout" reply arrives before the request gives up.
    std::chrono::milliseconds script{std::chrono::seconds(30)};
    // Connecting to chromedriver on loopback.
    std::chrono::milliseconds connect{std::chrono::seconds(5)};
    // Deleting the session at quit. Kept short: the driver is stopped right after in any case, and
    // chromedriver queues the deletion behind a page load another thread may be blocked in.
    std::chrono::milliseconds quit{std::chrono::seconds(5)};
};

class Session final : public std::enable_shared_from_this<Session>
{
public:
    // Use launch_chrome() (chromedriver_service.h) to get one; this constructor attaches to an
    // existing session of a running chromedriver at base_url ("http://127.0.0.1:PORT"). Always
    // held in a std::shared_ptr: elements keep their session alive through it. Dropping the last
    // reference without quit() still stops the driver that launch_chrome started.
    Session(std::string base_url, std::string session_id, RequestLimits limits = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::string &session_id() const noexcept { return m_session_id; }
    const std::string &base_url() const noexcept { return m_base_url; }
    // Capabilities the browser reported at creation (browserVersion, chrome.chromedriverVersion, ...).
    const Json &capabilities() const noexcept { return m_capabilities; }
    // Also takes the session's page-load and script timeouts from "timeouts", which the request time
    // limits of page loads and scripts build on. Set once, before the session is shared.
    void set_capabilities(Json capabilities);

    void navigate(const std::string &url);
    void refresh();
    std::string current_url();
    std::string title();
    std::string page_source();

    std::vector<std::string> window_handles();
    std::string current_window_handle();
    // W3C New Window; returns the new handle. Does not switch to it.
    std::string new_window(const std::string &type = "tab");
    void switch_to_window(const std::string &handle);
    // Closes the current window; returns the handles left.
    std::vector<std::string> close_window();

    Element find_element(By by, const std::string &selector);
    std::vector<Element> find_elements(By by, const std::string &selector);

    // Runs a synchronous script. Data goes in through `args` (a JSON array; elements as
    // Element::to_json()), never pasted into the script text.
    Json execute_script(const std::string &script, const Json &args = Json::array());

    std::vector<Cookie> get_cookies();
    void add_cookie(const Cookie &cookie);
    void delete_all_cookies();

    void set_page_load_timeout(std::chrono::milliseconds timeout);
    void set_script_timeout(std::chrono::milliseconds timeout);

    // Ends the session and the browser. Also stops the chromedriver process that launch_chrome
    // started for it. Safe to call twice; the second call does nothing. When deleting the session
    // fails (the driver already dead, say) the error is thrown, but only after the driver has been
    // stopped and the session marked quit; from then on every call fails at once with
    // InvalidSessionIdError, without touching the network.
    void quit();
    bool is_quit() const noexcept;

    // Generic command from the command table, e.g. command("findElement", {{"using","css selector"},...}).
    // Path parameters (:sessionId, :id, :name) are filled from `path_params`.
    Json command(const std::string &name, const Json &body = Json(),
                 const std::vector<std::pair<std::string, std::string>> &path_params = {});
    Json command(const CommandSpec &command_entry, const Json &body = Json(),
                 const std::vector<std::pair<std::string, std::string>> &path_params = {});

    // Called by launch_chrome to tie the driver process's life to the session.
    void set_on_quit(std::function<void()> on_quit);

private:
    Json send(const CommandSpec &command_entry, const Json &body,
              const std::vector<std::pair<std::string, std::string>> &path_params);

    class Impl;
    std::string m_base_url;
    std::string m_session_id;
    Json m_capabilities;
    std::unique_ptr<Impl> m_impl;
};

// Turns a script result or reply value holding web element references into Elements.
Element element_from_json(const std::shared_ptr<Session> &session, const Json &value);
} // namespace vorn::webdriver
