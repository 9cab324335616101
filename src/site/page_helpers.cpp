/*
 * Turns single WebDriver look-ups and script runs into waits. Each wait hands poll() a check that
 * returns an empty optional for "not yet" and a value once it is satisfied. The waits differ in
 * which errors count as "not yet" and in how running out of time is told: some throw
 * WaitTimeoutError, the visible and clickable ones log and return nothing. safe_click stands
 * apart, as one attempt that reports failure through its result.
 */
#include "site/page_helpers.h"

#include "browser/poll.h"
#include "platform/logger.h"

#include <fmt/format.h>

namespace vorn::page
{
// The null test comes before childNodes is read, so a page without the root answers false instead
// of throwing. childNodes includes text and comment nodes, not just elements.
const char *const DEFAULT_CSR_READY_SCRIPT = "var root = document.querySelector('#__next');"
                                             "return document.readyState === 'complete'"
                                             " && root !== null && root.childNodes.length > 0;";

namespace
{
using webdriver::By;
using webdriver::Element;

const Logger &page_log()
{
    static const Logger log = setup_logger("vorn.infrastructure.page_helpers");
    return log;
}

const char *locator_name(By by)
{
    switch (by)
    {
    case By::css:
        return "css selector";
    case By::xpath:
        return "xpath";
    case By::tag_name:
        return "tag name";
    case By::class_name:
        return "class name";
    }
    // Reached only by a value outside the listed cases; with no default label, compilers can warn
    // when a new By value is not handled.
    return "locator";
}

[[noreturn]] void throw_timeout(By by, const std::string &selector, int timeout_seconds)
{
    throw WaitTimeoutError(
        fmt::format("{} 초 동안 요소를 찾지 못했습니다 ({}: {})", timeout_seconds, locator_name(by), selector));
}
} // namespace

Element wait_for_element(webdriver::Session &session, By by, const std::string &selector, int timeout_seconds,
                         const PollOptions &wait)
{
    auto found = poll(wait, std::chrono::seconds(timeout_seconds), POLL_INTERVAL, [&]() -> std::optional<Element> {
        try
        {
            return session.find_element(by, selector);
        }
        catch (const webdriver::NoSuchElementError &)
        {
            return std::nullopt;
        }
    });
    // throw_timeout does not return, so `found` holds a value when it is dereferenced below.
    if (!found)
        throw_timeout(by, selector, timeout_seconds);
    return *found;
}

std::vector<Element> wait_for_elements(webdriver::Session &session, By by, const std::string &selector,
                                       int timeout_seconds, const PollOptions &wait)
{
    auto found =
        poll(wait, std::chrono::seconds(timeout_seconds), POLL_INTERVAL, [&]() -> std::optional<std::vector<Element>> {
            try
            {
                auto elements = session.find_elements(by, selector);
                // An empty list has to become nullopt: returned as it is, it would be a present
                // value and end the wait at once with nothing in it.
                if (elements.empty())
                    return std::nullopt;
                return elements;
            }
            catch (const webdriver::NoSuchElementError &)
            {
                return std::nullopt;
            }
        });
    if (!found)
        throw_timeout(by, selector, timeout_seconds);
    // The explicit move is needed because *found is not a plain local variable, so the vector
    // would otherwise be copied.
    return std::move(*found);
}

std::optional<Element> wait_for_element_if_visible(webdriver::Session &session, By by, const std::string &selector,
                                                   int timeout_seconds, const PollOptions &wait)
{
    auto found = poll(wait, std::chrono::seconds(timeout_seconds), POLL_INTERVAL, [&]() -> std::optional<Element> {
        try
        {
            // The element is looked up afresh at each check, so one replaced by a re-render is
            // picked up. Only the first match is examined: if it stays hidden, a visible second
            // match does not end the wait.
            Element element = session.find_element(by, selector);
            if (element.is_displayed())
                return element;
        }
        catch (const webdriver::NoSuchElementError &)
        {}
        catch (const webdriver::StaleElementReferenceError &)
        {
            // Re-rendered between finding and asking: look again at the next check.
        }
        return std::nullopt;
    });
    if (!found)
        VLOG_DEBUG(page_log(), "{} 초 안에 보이는 요소 없음 ({}: {})", timeout_seconds, locator_name(by), selector);
    return found;
}

std::optional<Element> wait_for_element_clickable(webdriver::Session &session, By by, const std::string &selector,
                                                  int timeout_seconds, const PollOptions &wait)
{
    std::optional<Element> found;
    // This try encloses the whole poll, unlike the one in wait_for_element_if_visible, so a stale
    // element breaks out of the polling. With a limit of 5 seconds and a re-render during the
    // second check, the caller gets nothing after about half a second.
    try
    {
        found = poll(wait, std::chrono::seconds(timeout_seconds), POLL_INTERVAL, [&]() -> std::optional<Element> {
            try
            {
                Element element = session.find_element(by, selector);
                // Displayed and enabled is all that is asked; an element covered by another one
                // still passes, and that shows only at the click.
                if (element.is_displayed() && element.is_enabled())
                    return element;
            }
            catch (const webdriver::NoSuchElementError &)
            {}
            return std::nullopt;
        });
    }
    catch (const webdriver::StaleElementReferenceError &)
    {
        // A stale element ends this wait with nothing, like its time limit.
        VLOG_DEBUG(page_log(), "클릭 가능 대기 중 요소가 사라짐 ({}: {})", locator_name(by), selector);
        return std::nullopt;
    }
    if (!found)
        VLOG_DEBUG(page_log(), "{} 초 안에 클릭 가능한 요소 없음 ({}: {})", timeout_seconds, locator_name(by),
                   selector);
    return found;
}

bool safe_click(const Element &element)
{
    try
    {
        element.pointer_click();
        return true;
    }
    catch (const std::exception &error)
    {
        // The failure is only logged, so a caller cannot tell a refused click from a lost browser
        // by the result.
        VLOG_DEBUG(page_log(), "클릭 실패: {}", error.what());
    }
    catch (...)
    {
        // Reached by exceptions not derived from std::exception; without this handler they would
        // escape a function that promises a bool.
        VLOG_DEBUG(page_log(), "클릭 실패: {}", describe_current_exception());
    }
    return false;
}

void wait_for_csr_ready(webdriver::Session &session, double timeout_seconds, const std::optional<std::string> &script,
                        const PollOptions &wait)
{
    // Both branches yield a temporary string, and binding it to the reference keeps it alive until
    // the function ends, so the check can use it on every round.
    const std::string &readiness = script ? *script : std::string(DEFAULT_CSR_READY_SCRIPT);
    // Converts fractional seconds to whole milliseconds, dropping the rest: 0.25 becomes 250 ms
    // and 1.2345 becomes 1234 ms.
    const auto ready = poll(
        wait, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout_seconds)),
        POLL_INTERVAL, [&]() -> std::optional<bool> {
            try
            {
                // A falsy result has to end in nullopt, since an optional holding false would
                // still be a present value. Driver errors from the script are caught below as
                // well, so they come to light only as a time-out.
                if (is_truthy(session.execute_script(readiness)))
                    return true;
            }
            catch (const std::exception &)
            {
                // A page in the middle of rendering throws from scripts that expect it finished.
            }
            return std::nullopt;
        });
    if (!ready)
        throw WaitTimeoutError(fmt::format("{} 초 안에 페이지 렌더링이 끝나지 않았습니다", timeout_seconds));
}

} // namespace vorn::page
