#pragma once

#include "browser/poll.h"
#include "browser/webdriver_client.h"
#include "browser/webdriver_errors.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Waiting for elements and for the site's client-side rendering, and clicking without raising. Every
// wait checks at once and then every POLL_INTERVAL until it succeeds or its time limit runs out.
namespace vorn::page
{
inline constexpr std::chrono::milliseconds POLL_INTERVAL{500};
inline constexpr int DEFAULT_TIMEOUT_SECONDS = 5;
inline constexpr double DEFAULT_CSR_TIMEOUT_SECONDS = 20.0;

// True once the document has loaded and the application root "#__next" has rendered something.
extern const char *const DEFAULT_CSR_READY_SCRIPT;

// The time limit of a wait ran out. A WebDriverError with the code "timeout", so code that treats
// every WebDriver failure alike also catches it; catch WaitTimeoutError itself where a missing
// element is expected. (webdriver::TimeoutError is the browser's own timeout and stays distinct.)
class WaitTimeoutError final : public webdriver::WebDriverError
{
public:
    explicit WaitTimeoutError(const std::string &message) : webdriver::WebDriverError("timeout", message) {}
};

// Each wait below polls through poll(): `wait` names the lease to give up between checks and the stop
// that ends the wait early (as a time-out).

// The first element present in the page, visible or not. Throws WaitTimeoutError at the time
// limit; WebDriver errors other than "no such element" end the wait and reach the caller.
webdriver::Element wait_for_element(webdriver::Session &session, webdriver::By by, const std::string &selector,
                                    int timeout_seconds = DEFAULT_TIMEOUT_SECONDS, const PollOptions &wait = {});

// Every matching element in page order, once there is at least one; never an empty list. Throws
// WaitTimeoutError at the time limit.
std::vector<webdriver::Element> wait_for_elements(webdriver::Session &session, webdriver::By by,
                                                  const std::string &selector,
                                                  int timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                                                  const PollOptions &wait = {});

// The first matching element once it is displayed; nothing at the time limit. A stale element
// during a check only fails that check; other WebDriver errors reach the caller.
std::optional<webdriver::Element> wait_for_element_if_visible(webdriver::Session &session, webdriver::By by,
                                                              const std::string &selector,
                                                              int timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                                                              const PollOptions &wait = {});

// The first matching element once it is displayed and enabled; nothing at the time limit or when a
// check meets a stale element. Other WebDriver errors reach the caller.
std::optional<webdriver::Element> wait_for_element_clickable(webdriver::Session &session, webdriver::By by,
                                                             const std::string &selector,
                                                             int timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                                                             const PollOptions &wait = {});

// One click (a pointer press, with Element Click's refusals): true when it went through, false on any
// error. No retry, no other way of clicking.
bool safe_click(const webdriver::Element &element);

// Returns once `script` (run in the page; DEFAULT_CSR_READY_SCRIPT when not given) returns anything
// but false, 0, "", an empty array or object, or null. A script that fails counts as "not ready yet".
// Throws WaitTimeoutError at the time limit.
void wait_for_csr_ready(webdriver::Session &session, double timeout_seconds = DEFAULT_CSR_TIMEOUT_SECONDS,
                        const std::optional<std::string> &script = std::nullopt, const PollOptions &wait = {});
} // namespace vorn::page
