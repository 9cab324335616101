/*
 * Runs one turn of a staged web form for a slot: it fills in size quantities, presses the continue
 * button, or goes through the payment popup, and returns a STEP_ value saying how the turn ended.
 * The stage is kept in slot.current_task between turns, so a stage that ends early is taken up
 * again on the next turn. A login check comes before the stage; a lapsed login is renewed and the
 * form refilled, after which work resumes at the second stage. Step carries the lease, slot, queue
 * and stop token through the calls and gives the lease up between polls. The payment stage stores
 * its queue record before the press, so that an interrupted payment is not simply repeated.
 */
#include "app/macro/inventory_workflow.h"

#include "app/login/login_plugin.h"
#include "app/plugin_manager.h"
#include "app/queue_manager.h"
#include "browser/browser_lease.h"
#include "browser/page_script.h"
#include "browser/poll.h"
#include "browser/webdriver_client.h"
#include "platform/credential_store.h"
#include "platform/logger.h"
#include "platform/worker_thread.h"
#include "site/login_manager.h"
#include "site/page_helpers.h"
#include "site/payment_answer.h"
#include "site/session_storage.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace vorn
{
namespace
{
using Clock = std::chrono::steady_clock;
using webdriver::By;
using webdriver::Element;

// The workflow's lines belong to the macro's record.
const Logger &log()
{
    // A function-local static is built on the first call, and C++ makes that first call safe
    // across threads. Later calls return the same logger.
    static const Logger logger = setup_logger("vorn.presentation.plugins.macro.macro_plugin.Plugin");
    return logger;
}

const char *const BODY = "body";
const char *const SIZE_ROWS = "div.inventory_size_item";
const char *const SIZE_LABEL = "div.size";
const char *const QUANTITY_INPUT = "input.counter_quantity_input";
const char *const CONTINUE_BUTTON = "div.complete_btn_box";
const char *const WARNING_LAYER = "div.layer-product-warning";
const char *const EXAMPLES = "div.examples";
const char *const EXAMPLE_CHECKBOXES = "div.example_box div.checkbox_item";
// Both this selector and the plain one below look inside the same warning layer. Stage 2 picks
// between them by whether the examples block is visible.
const char *const EXAMPLES_CONFIRM = "div.layer-product-warning div.bottom-button-container button";
const char *const PLAIN_CONFIRM = "div.layer-product-warning div.layer_bottom div.button_box button";
const char *const TOAST = "div#toast.toast.show";
const char *const PAYMENT_AREA = "div.order-agreements-button";
const char *const DEPOSIT_BUTTON = "div.order-agreements-button button";
const char *const AGREEMENTS_LAYER = "div.layer-order-continue-agreements";
const char *const AGREEMENT_CHECKBOXES = "div.layer-order-continue-agreements div.title-description-checkbox";
const char *const AGREEMENTS_BOTTOM_BUTTON = "div.bottom-button";
// The comma makes this a selector list: an element matching either half is enough for
// login_page_at to take the page for a login page.
const char *const LOGIN_SIGNS = "div.login-btn-box, input[type='email']";

// The value goes in as a script argument, never into the script text.
const char *const SET_QUANTITY_SCRIPT = R"JS(
var field = arguments[0];
field.value = arguments[1];
field.dispatchEvent(new Event('input', {bubbles: true}));
field.dispatchEvent(new Event('change', {bubbles: true}));
)JS";

// A stop was requested during a pause: the call unwinds without another browser command. Not a
// std::exception, so that no handler of a stage's own failures swallows it.
struct WorkflowStopped
{
};

// Going through QString strips Unicode whitespace too, not just ASCII blanks, and keeps Korean
// text intact on the way there and back.
std::string trimmed(const std::string &text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string lowered(const std::string &text) { return QString::fromStdString(text).toLower().toStdString(); }

bool contains(const std::string &text, std::string_view word) { return text.find(word) != std::string::npos; }

std::string seconds_text(std::chrono::milliseconds duration)
{
    // The general format drops trailing zeros: 1500 ms gives "1.5" and 3000 ms gives "3".
    return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000.0);
}

// Leaves by exception in every case. The attribute tells the compiler so, and callers rely on it
// when they dereference the optional right after their check.
[[noreturn]] void wait_timed_out(const char *selector, std::chrono::milliseconds limit)
{
    throw page::WaitTimeoutError(fmt::format("no element matched '{}' within {} s", selector, seconds_text(limit)));
}

// The size rows with what the filling decides on, in one round trip: each row's label text (null
// without a label element) and its quantity field (null without one), both by the row's first match.
const std::string &read_size_rows_script()
{
    // A NodeList has no map method, hence the call borrowed from Array.prototype. The body calls
    // text() without defining it, so it depends on what script_with_element_rules wraps around it.
    // Rows keep document order, which the lookup by position in apply_size_quantities relies on.
    static const std::string script = page::script_with_element_rules("rowSelector, labelSelector, fieldSelector", R"JS(
  return Array.prototype.map.call(document.querySelectorAll(rowSelector), function (row) {
    var label = row.querySelector(labelSelector);
    return {'row': row, 'label': label ? text(label) : null, 'field': row.querySelector(fieldSelector)};
  });)JS");
    return script;
}

// The pointer press finds its point before it presses: these errors come from that look, so nothing
// was pressed. Any other error may have come after the press went out.
bool press_never_left(const webdriver::WebDriverError &error)
{
    // A true result lets pay() withdraw the stored payment record, so that the item can be paid on
    // a later turn. An error type may be added here only if it proves that the press was not sent;
    // otherwise the same item could be paid twice.
    return dynamic_cast<const webdriver::ElementClickInterceptedError *>(&error) != nullptr ||
           dynamic_cast<const webdriver::ElementNotInteractableError *>(&error) != nullptr ||
           dynamic_cast<const webdriver::StaleElementReferenceError *>(&error) != nullptr;
}

using SizeRow = InventoryWorkflow::SizeRow;

// Turns the script's answer into rows. An empty list is returned as it is, and the caller's poll
// asks again; an answer of the wrong shape throws, which ends that poll at once instead of using
// up its limit.
std::vector<SizeRow> read_size_rows(webdriver::Session &driver)
{
    // The arguments are matched by position with the script's parameters: row, label, field.
    // Changing the order on one side only would search for the wrong elements.
    const Json answer =
        driver.execute_script(read_size_rows_script(), Json::array({SIZE_ROWS, SIZE_LABEL, QUANTITY_INPUT}));
    if (!answer.is_array())
        throw std::runtime_error("the form gave no list of size rows but " + answer.dump().substr(0, 200));
    // shared_from_this works only when the session is already owned by a shared_ptr; on any other
    // session it throws.
    const auto session = driver.shared_from_this();
    std::vector<SizeRow> rows;
    for (const Json &each : answer)
    {
        if (!each.is_object() || !each.contains("row"))
            throw std::runtime_error("the form gave an unreadable size row: " + each.dump().substr(0, 200));
        SizeRow row{webdriver::element_from_json(session, each["row"]), std::nullopt, std::nullopt};
        // A missing or null label leaves the row without one. Such a row cannot be found by size
        // text but still counts in the numbering used for size_index, so it must not be dropped
        // here.
        if (const auto label = each.find("label"); label != each.end() && label->is_string())
            row.label = label->get<std::string>();
        if (const auto field = each.find("field"); field != each.end() && !field->is_null())
            row.field = webdriver::element_from_json(session, *field);
        rows.push_back(std::move(row));
    }
    return rows;
}

// What one poll of a wait read: the first match of each selector asked for.
using Reading = std::map<std::string, page::FirstMatch, std::less<>>;

const page::FirstMatch &sight(const Reading &reading, std::string_view selector)
{
    // The map's transparent comparison lets a string_view be looked up without building a
    // std::string first.
    const auto found = reading.find(selector);
    // A selector that was queried but matched nothing still has an entry, with no element in it. A
    // missing entry therefore means the wait asked for one set of selectors and decided on
    // another, which is a programming error and not a state of the page.
    if (found == reading.end())
        throw std::logic_error(fmt::format("'{}' was not read", selector));
    return found->second;
}

// Builds the condition for a watch. The lambda keeps only the pointer, so the selector must
// outlive the wait, as the string constants above do. The readings it is given must include this
// selector, or sight() throws.
auto shows(const char *selector)
{
    return [selector](const Reading &reading) {
        const page::FirstMatch &match = sight(reading, selector);
        return match.element.has_value() && match.displayed;
    };
}

// Asks for an enabled element on top of a visible one, so a button that is shown but still greyed
// out keeps the wait going.
auto shows_enabled(const char *selector)
{
    return [selector](const Reading &reading) {
        const page::FirstMatch &match = sight(reading, selector);
        return match.element.has_value() && match.displayed && match.enabled;
    };
}
} // namespace

// The context of a single call, passed down through the stages. It holds references and plain
// pointers and owns none of their targets, so the lease, slot, queue and timings must outlive it.
// The queue is null on the entry points that only log in or fill the form, and the slot may be
// null when only a login is wanted.
struct InventoryWorkflow::Step
{
    BrowserLease &lease;
    RunnerSlot *slot;
    QueueManager *queue;
    std::stop_token stop;
    const WorkflowTimings &timings;

    webdriver::Session &driver() const { return lease.session(); }
    // Gives log lines something to print when the step has no slot; the dash is not a real pid.
    std::string pid() const { return slot != nullptr ? slot->pid : std::string("-"); }

    // Gives the lease up for `duration`, then takes it back. A stop ends the call here, before the
    // lease is taken back.
    void pause(std::chrono::milliseconds duration) const
    {
        lease.pause();
        if (!sleep_unless_stopped(duration, stop))
            throw WorkflowStopped{};
        // No browser command belongs between giving the lease up and this line. If taking it back
        // throws, the lease stays given up, and hold() is what puts that right later.
        lease.resume();
    }

    // Error paths may run after a pause whose resume failed; they must not send commands unleased.
    void hold() const
    {
        if (!lease.is_held())
            lease.resume();
    }

    // Runs `probe` at once and then after every poll interval until it gives something or `limit`
    // has passed; the lease is given up between polls.
    template <typename Probe> auto poll(std::chrono::milliseconds limit, Probe probe) const -> decltype(probe())
    {
        // The deadline is set before the first probe, so the time the probes take counts against
        // the limit. The probe still runs at least once, even with a limit of zero.
        const auto deadline = Clock::now() + limit;
        while (true)
        {
            // The probe's result must convert to bool and have an empty default, as std::optional
            // does. An exception from the probe is not caught here and ends the wait.
            if (auto found = probe())
                return found;
            const auto now = Clock::now();
            if (now >= deadline)
                return {};
            // Rounding up keeps a fraction of a millisecond from becoming a pause of zero. With a
            // 500 ms interval and 120.3 ms left, the pause lasts 121 ms; the loop then probes one
            // last time after the deadline before it gives up.
            pause(std::min(timings.poll_interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        }
    }

    // Asks only whether the element is in the document, not whether it is visible; visible() and
    // clickable() are the stricter waits. find_elements reports no match as an empty list, so
    // polling needs no exception handling here.
    std::optional<Element> present(const char *selector, std::chrono::milliseconds limit) const
    {
        return poll(limit, [&]() -> std::optional<Element> {
            auto found = driver().find_elements(By::css, selector);
            if (found.empty())
                return std::nullopt;
            return found.front();
        });
    }

    Element require_present(const char *selector, std::chrono::milliseconds limit) const
    {
        auto found = present(selector, limit);
        if (!found)
            wait_timed_out(selector, limit);
        return *found;
    }

    // Returns as soon as at least one element matches, with whatever matches at that moment.
    // Elements that the page adds later are not in the list.
    std::vector<Element> require_all_present(const char *selector, std::chrono::milliseconds limit) const
    {
        auto found = poll(limit, [&]() -> std::optional<std::vector<Element>> {
            auto all = driver().find_elements(By::css, selector);
            if (all.empty())
                return std::nullopt;
            return all;
        });
        if (!found)
            wait_timed_out(selector, limit);
        return std::move(*found);
    }

    // Everything a poll decides on, in one script: the first match of each selector.
    Reading look(const std::vector<page::MatchQuery> &queries) const
    {
        // Matches are paired with queries by index, so the answer must have one entry per query in
        // the same order.
        std::vector<page::FirstMatch> matches = page::read_first_matches(driver(), queries);
        Reading reading;
        for (std::size_t i = 0; i < queries.size(); ++i)
            reading.insert_or_assign(queries[i].selector, std::move(matches[i]));
        return reading;
    }

    // Reads `queries` once per poll until `decides` holds for a reading (which is returned) or `limit`
    // has passed. `carried` is the last reading of the wait just before, with nothing done to the page
    // since: it serves as this wait's first poll instead of asking the page again. `last` receives the
    // last reading taken, for the wait that follows.
    template <typename Decides>
    std::optional<Reading> watch(std::chrono::milliseconds limit, const std::vector<page::MatchQuery> &queries,
                                 Decides decides, std::optional<Reading> carried = std::nullopt,
                                 Reading *last = nullptr) const
    {
        return poll(limit, [&]() -> std::optional<Reading> {
            // Moving out of the optional does not empty it: it would still hold a moved-from map.
            // The reset on the next line makes the second poll ask the page instead of deciding on
            // that leftover.
            Reading reading = carried ? std::move(*carried) : look(queries);
            carried.reset();
            const bool decided = decides(reading);
            // Written on each poll, whether or not it decided, so the caller has the final reading
            // after a timeout as well as after a success.
            if (last != nullptr)
                *last = reading;
            if (!decided)
                return std::nullopt;
            return reading;
        });
    }

    std::optional<Element> visible(const char *selector, std::chrono::milliseconds limit,
                                   std::optional<Reading> carried = std::nullopt) const
    {
        // A carried reading must have been taken with this selector among its queries; otherwise
        // sight() throws on the first poll.
        const auto reading = watch(limit, {{selector}}, shows(selector), std::move(carried));
        return reading ? sight(*reading, selector).element : std::nullopt;
    }

    std::optional<Element> clickable(const char *selector, std::chrono::milliseconds limit) const
    {
        const auto reading = watch(limit, {{selector}}, shows_enabled(selector));
        return reading ? sight(*reading, selector).element : std::nullopt;
    }
};

// A null credential_store selects the system store, so later code needs no null check for it. A
// null plugin_manager is accepted and only matters once a re-login is needed, which then fails.
InventoryWorkflow::InventoryWorkflow(PluginManager *plugin_manager, WorkflowTimings timings, std::string origin,
                                     CredentialStore *credential_store)
    : m_plugin_manager(plugin_manager), m_timings(timings), m_origin(std::move(origin)),
      m_credential_store(credential_store != nullptr ? *credential_store : system_credential_store())
{}

// Entry point for one turn. Only a stop is turned into a result here; other exceptions that a
// stage lets out, such as a vanished browser or a failed reload, go on to the caller.
std::string InventoryWorkflow::_execute_inventory_workflow(BrowserLease &lease, RunnerSlot &slot, QueueManager &queue,
                                                           std::stop_token stop)
{
    Step step{lease, &slot, &queue, std::move(stop), m_timings};
    try
    {
        // A lease left given up by an earlier step (a stop, a vanished tab) is taken back first.
        step.hold();
        std::string url;
        bool url_read = false;
        // A failed address read is only logged. The turn goes on, and url_read records that the
        // login check below has no address to reuse.
        try
        {
            url = step.driver().current_url();
            url_read = true;
            VLOG_DEBUG(log(), "상품 {} - 워크플로우 실행 시작, 현재 URL: {}", slot.pid, url);
        }
        catch (const std::exception &error)
        {
            VLOG_ERROR(log(), "상품 {} - URL 가져오기 실패: {}", slot.pid, error.what());
        }

        // The address just read serves the login check too; only a failed read is tried again there.
        if (url_read ? login_page_at(step.driver(), url) : _is_login_page(step.driver()))
        {
            VLOG_WARNING(log(), "상품 {} - 워크플로우 시작 전 로그인 페이지 감지 (URL: {})", slot.pid, url);
            // With a slot in the step, a re-login also reopens the product's form and refills it.
            // The turn therefore ends with the value for stage 2 instead of running the stage that
            // was pending on the old page.
            if (!ensure_logged_in(step))
                return STEP_FAILURE;
            VLOG_INFO(log(), "상품 {} - 재로그인 성공, BIDDING 단계로 재개", slot.pid);
            return STEP_TASK2;
        }

        switch (slot.current_task)
        {
        case MacroTask::INITIAL_SETUP:
            return task1_initial_setup(step);
        case MacroTask::BIDDING:
            return task2_repeat_work(step);
        case MacroTask::PURCHASE:
            return task3_payment_flow(step);
        }
        // Reached only when current_task holds none of the values handled above; the next turn
        // then starts from the first stage.
        slot.current_task = MacroTask::INITIAL_SETUP;
        return STEP_WAIT;
    }
    catch (const WorkflowStopped &)
    {
        VLOG_DEBUG(log(), "상품 {} - 중단 요청으로 단계 종료", slot.pid);
        return STEP_WAIT;
    }
}

// Stage 1 confirms the login, waits for the page body and fills in the quantities. When the body
// or the quantities fail, it returns with current_task unchanged, so the next turn tries the same
// stage again.
std::string InventoryWorkflow::task1_initial_setup(Step &step)
{
    RunnerSlot &slot = *step.slot;
    if (!LoginManager(step.driver().shared_from_this(), m_origin).is_logged_in())
    {
        // A session that lapsed without sending the tab to the login form: the tab goes there, and
        // the re-login with the saved login follows as it does when the site sends it there itself.
        VLOG_WARNING(log(), "상품 {} - 로그인 상태 확인 실패, 로그인 페이지에서 재로그인", slot.pid);
        try
        {
            step.driver().navigate(site::login_url(m_origin));
        }
        catch (const webdriver::WebDriverError &error)
        {
            // Only a vanished browser ends the turn here. Any other navigation error is dropped,
            // because ensure_logged_in looks at the page that the tab is really on.
            if (webdriver::is_browser_gone(error))
                throw;
        }
        step.pause(m_timings.after_navigation);
        if (!ensure_logged_in(step))
        {
            VLOG_ERROR(log(), "상품 {} - 로그인 상태 확인 실패", slot.pid);
            return STEP_FAILURE;
        }
        return STEP_TASK2;
    }
    try
    {
        step.require_present(BODY, m_timings.page_body);
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 페이지 확인 오류: {}", slot.pid, error.what());
        return STEP_WAIT;
    }
    if (!apply_size_quantities(step, slot.variants))
        return STEP_WAIT;
    // Set only after the quantities were applied, since stage 2 presses the continue button on the
    // strength of them.
    slot.current_task = MacroTask::BIDDING;
    return STEP_TASK2;
}

// Stage 2 presses continue, deals with a possible warning layer, then looks for a toast and last
// for the payment area. Most early exits leave current_task alone, so the next turn presses
// continue again; a failed checkbox goes back to stage 1 through reset_page. A stop passes the
// catch block at the end, because WorkflowStopped is not a std::exception.
std::string InventoryWorkflow::task2_repeat_work(Step &step)
{
    RunnerSlot &slot = *step.slot;
    VLOG_DEBUG(log(), "상품 {} - 신청 계속 버튼 클릭 시도", slot.pid);
    try
    {
        const Element continue_button = step.require_present(CONTINUE_BUTTON, m_timings.element);
        if (!page::safe_click(continue_button))
        {
            VLOG_ERROR(log(), "상품 {} - 신청 계속 버튼 클릭 실패", slot.pid);
            return STEP_WAIT;
        }

        // Each poll after the press reads all that the rest of this stage decides on; a wait that runs out
        // hands its last reading on as the next wait's first poll. A click on the layer starts afresh.
        Reading last;
        std::optional<Reading> carried;
        if (const auto warning =
                step.watch(m_timings.layer, {{WARNING_LAYER}, {EXAMPLES}, {TOAST, true}, {PAYMENT_AREA}},
                           shows(WARNING_LAYER), std::nullopt, &last))
        {
            std::optional<Element> confirm;
            // The warning reading already holds an entry for the examples block. If the block was
            // visible in that reading, no further request goes to the page.
            if (step.visible(EXAMPLES, m_timings.layer, warning))
            {
                for (const Element &box : step.require_all_present(EXAMPLE_CHECKBOXES, m_timings.layer))
                {
                    // The layer is never confirmed with a box left unticked, and it stays in the
                    // way of the continue button: the form starts again from a fresh page.
                    if (!page::safe_click(box))
                    {
                        VLOG_ERROR(log(), "상품 {} - 경고 레이어 체크박스 클릭 실패, 새로고침", slot.pid);
                        reset_page(step);
                        return STEP_WAIT;
                    }
                }
                confirm = step.clickable(EXAMPLES_CONFIRM, m_timings.confirm);
            }
            else
            {
                confirm = step.clickable(PLAIN_CONFIRM, m_timings.confirm);
            }
            if (!confirm || !page::safe_click(*confirm))
            {
                VLOG_DEBUG(log(), "상품 {} - 경고 레이어 하단 버튼 미감지, 대기", slot.pid);
                return STEP_WAIT;
            }
        }
        else
        {
            carried = std::move(last);
        }

        // This wait is decided by the toast alone. It runs to its limit even with the payment area
        // already in view, so a refusal that shows up late still wins over moving on to payment.
        if (const auto toast =
                step.watch(m_timings.element, {{TOAST, true}, {PAYMENT_AREA}}, shows(TOAST), std::move(carried), &last))
        {
            const std::string text = trimmed(sight(*toast, TOAST).text);
            // A toast that is visible but has no text says nothing about the outcome, so control
            // falls through to the payment area check, which starts from that same reading.
            if (!text.empty())
            {
                VLOG_INFO(log(), "상품 {} - 토스트 감지: '{}'", slot.pid, text);
                // Comes before the cooldown is set, because it throws when a stop has been
                // requested; a stopped turn then leaves the slot's cooldown as it was.
                update_queue_on_toast(step, text);
                const double cooldown = cooldown_for_toast(text);
                slot.cooldown = cooldown;
                VLOG_INFO(log(), "상품 {} - {} ({:g}초 대기)", slot.pid, text, cooldown);
                return STEP_WAIT;
            }
        }

        if (step.visible(PAYMENT_AREA, m_timings.element, std::move(last)))
        {
            slot.current_task = MacroTask::PURCHASE;
            return STEP_TASK3;
        }
        return STEP_WAIT;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 2 오류: {}", slot.pid, error.what());
        return STEP_WAIT;
    }
}

// Stage 3 opens the agreements popup, ticks its boxes and finds the final button, then hands over
// to pay(). Up to that point nothing has been paid, so a failure may reload the page and start
// again from stage 1.
std::string InventoryWorkflow::task3_payment_flow(Step &step)
{
    RunnerSlot &slot = *step.slot;
    VLOG_INFO(log(), "상품 {} - 결제 페이지 진입 성공, 보증금 결제 버튼 클릭", slot.pid);
    update_queue_log(step, "결제 페이지 진입 성공");
    std::optional<Element> final_button;
    // One reload for whatever went wrong before the press; a reload that fails itself is the turn's
    // error, not a reason to reload again.
    bool reload = false;
    try
    {
        const Element deposit_button = step.require_present(DEPOSIT_BUTTON, m_timings.element);
        if (!page::safe_click(deposit_button))
        {
            VLOG_ERROR(log(), "상품 {} - 보증금 결제 버튼 클릭 실패, 새로고침", slot.pid);
            reload = true;
        }
        else if (!step.visible(AGREEMENTS_LAYER, m_timings.element))
        {
            VLOG_ERROR(log(), "상품 {} - 결제 팝업 감지 실패, 새로고침", slot.pid);
            reload = true;
        }
        else
        {
            // pointer_click gives no result to check; an error it throws lands in the catch block
            // below and leads to the reload.
            for (const Element &box : step.require_all_present(AGREEMENT_CHECKBOXES, m_timings.layer))
                box.pointer_click();
            const auto bottom_button = step.clickable(AGREEMENTS_BOTTOM_BUTTON, m_timings.element);
            if (!bottom_button)
            {
                VLOG_DEBUG(log(), "상품 {} - 결제 동의 하단 버튼 미감지, 대기", slot.pid);
                // Leaves current_task at PURCHASE without a reload, so the next turn starts stage
                // 3 again from the deposit button.
                return STEP_WAIT;
            }
            final_button = *bottom_button;
        }
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 3 오류: {}", slot.pid, error.what());
        reload = true;
    }
    if (reload)
    {
        // Stands outside the try block so that an exception from the reload leaves the stage
        // instead of being caught and answered with another reload.
        reset_page(step);
        return STEP_WAIT;
    }
    // From the press on, nothing here reloads the form or goes back to stage 1: the form would be
    // filled and paid again.
    return pay(step, *final_button);
}

// The order is what protects the payment: read the page's state, store the record, press, then
// wait for an answer. Once the record is stored, it is undone only when the press surely did not
// go out or the site refused. Any other way out without success leaves the item marked for a
// check.
std::string InventoryWorkflow::pay(Step &step, const Element &final_button)
{
    RunnerSlot &slot = *step.slot;
    site::PaymentAnswer before;
    try
    {
        // Taken before the press as the baseline: a toast or completion text already on the page
        // must not pass for the answer. If the read fails nothing has been pressed yet, so a
        // reload is still allowed.
        before = site::read_payment_answer(step.driver());
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 3 오류: {}", slot.pid, error.what());
        reset_page(step);
        return STEP_WAIT;
    }
    if (!record_payment_press(step))
        return STEP_WAIT;

    try
    {
        final_button.pointer_click();
        VLOG_INFO(log(), "상품 {} - 결제 요청 전송, 사이트 응답 확인 중", slot.pid);
    }
    catch (const webdriver::WebDriverError &error)
    {
        if (press_never_left(error))
        {
            // The button could not be pressed, so the record is taken back and current_task stays
            // at PURCHASE for another try.
            withdraw_payment_press(step);
            VLOG_DEBUG(log(), "상품 {} - 결제 동의 하단 버튼 미감지, 대기", slot.pid);
            return STEP_WAIT;
        }
        // The press may have reached the page all the same: only its answer tells.
        VLOG_WARNING(log(), "상품 {} - 결제 버튼 누름 중 오류, 사이트 응답 확인: {}", slot.pid, error.what());
    }

    // A toast of the clicks before the press may still be fading: it is no answer to the press.
    std::optional<std::string> earlier_toast = before.toast;
    const auto pressed = Clock::now();
    const auto answer_limit = pressed + m_timings.completion_check;
    // The maximum keeps the limit for a busy page from being shorter than the normal one, whatever
    // the timings are set to.
    const auto busy_limit = pressed + std::max(m_timings.completion_check, m_timings.completion_busy_limit);
    while (true)
    {
        // Starts as false in each round, so a failed read counts as not busy. Past the normal
        // limit, a single failed read ends the wait.
        bool busy = false;
        try
        {
            const site::PaymentAnswer answer = site::read_payment_answer(step.driver(), before.completion_texts);
            if (answer.confirmed())
            {
                VLOG_INFO(log(), "상품 {} - 완료 감지, 큐에서 삭제", slot.pid);
                return STEP_SUCCESS;
            }
            // Any change lifts the block on the old toast. Say "A" was showing before the press:
            // reading "A" again is ignored, a reading with no toast clears the memory, and a later
            // "A" counts as a new answer. A direct change from "A" to "B" counts in the same poll.
            if (answer.toast != earlier_toast)
                earlier_toast.reset();
            // The site's refusal comes with its answer: not while the page still shows it is working.
            if (answer.toast && !earlier_toast && !answer.busy)
                return payment_refused(step, *answer.toast);
            busy = answer.busy;
        }
        catch (const webdriver::WebDriverError &error)
        {
            // The exception leaves with the stored record untouched, so the item stays marked for
            // a check. Other driver errors only cost this one poll.
            if (webdriver::is_browser_gone(error))
                throw;
        }
        catch (const std::runtime_error &)
        {
            // An answer of the wrong shape is a failed read like any other.
        }
        const auto now = Clock::now();
        // Past the normal limit the loop goes on only while the page is busy, and only up to the
        // busy limit. With limits of 10 s and 60 s, a reading at 12 s ends the wait if the page is
        // idle, while a busy page is polled on until 60 s.
        if (now >= answer_limit && !(busy && now < busy_limit))
            break;
        step.pause(m_timings.settle);
    }
    VLOG_WARNING(log(), "상품 {} - 결제 응답 미확인, 확인 필요로 전환 (자동 재결제하지 않음)", slot.pid);
    // Only the reason is replaced here. The needs_check status and the time of the press stay as
    // record_payment_press stored them. The queue pointer is valid because that call returns true
    // only with a queue and an item.
    _update_slot_item(*step.queue, slot, {.last_error = PAYMENT_UNANSWERED_REASON});
    return STEP_UNCONFIRMED;
}

// Settles a payment that the site turned down: the item goes back to in_progress, the time of the
// press is cleared and one failure is counted.
std::string InventoryWorkflow::payment_refused(Step &step, const std::string &text)
{
    RunnerSlot &slot = *step.slot;
    VLOG_INFO(log(), "상품 {} - 토스트 감지: '{}'", slot.pid, text);
    // After a stop the item keeps what was on disk before the press: the seller checks it.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    // Written before the reload below, so the refusal is already recorded if that reload throws.
    _update_slot_item(*step.queue, slot,
                      {.status = QueueStatus::in_progress,
                       .failure_delta = 1,
                       .last_toast = text,
                       .last_error = text,
                       .payment_sent_at = std::string(),
                       .settles_payment = true});
    const double cooldown = cooldown_for_toast(text);
    slot.cooldown = cooldown;
    VLOG_INFO(log(), "상품 {} - {} ({:g}초 대기)", slot.pid, text, cooldown);
    // The refused form starts afresh; a reload that fails reaches the runner.
    reset_page(step);
    return STEP_WAIT;
}

// Marks the item as needing a check before anything is pressed. If the program ends between the
// press and the answer, the stored item shows an open payment instead of one still to be made.
// Only a true result allows the press.
bool InventoryWorkflow::record_payment_press(Step &step)
{
    RunnerSlot &slot = *step.slot;
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    // No queue and no matching item give the same empty result, and both refuse the payment, since
    // there would be nowhere to record it.
    const std::optional<std::string> uid = step.queue != nullptr ? _slot_item_uid(*step.queue, slot) : std::nullopt;
    if (!uid)
    {
        VLOG_ERROR(log(), "상품 {} - 대기열 항목이 없어 결제하지 않음", slot.pid);
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Qt writes a plain local time in ISO form without an offset. Converting to a fixed offset
    // first makes the text explicit: ten o'clock at nine hours ahead of UTC ends in
    // "T10:00:00+09:00".
    const std::string sent_at = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
    if (step.queue->update_durably(*uid, {.status = QueueStatus::needs_check,
                                          .last_error = PAYMENT_UNREAD_REASON,
                                          .payment_sent_at = sent_at,
                                          .settles_payment = true}))
    {
        // A stop that came during the write still finds nothing pressed.
        if (step.stop.stop_requested())
        {
            withdraw_payment_press(step);
            throw WorkflowStopped{};
        }
        return true;
    }
    VLOG_ERROR(log(), "상품 {} - 결제 기록을 저장하지 못해 결제하지 않음", slot.pid);
    // Nothing was pressed, so the item is set back to in_progress with the time cleared, whatever
    // the failed write may have left in the queue.
    step.queue->update(*uid, {.status = QueueStatus::in_progress,
                              .last_error = "결제 기록 저장 실패",
                              .payment_sent_at = std::string(),
                              .settles_payment = true});
    return false;
}

// Undoes record_payment_press. Call it only when the press certainly did not go out, and only
// after that method found a queue item, since the queue pointer is used without a check.
void InventoryWorkflow::withdraw_payment_press(Step &step)
{
    _update_slot_item(*step.queue, *step.slot,
                      {.status = QueueStatus::in_progress,
                       .last_error = std::string(),
                       .payment_sent_at = std::string(),
                       .settles_payment = true});
}

// Reloads the page and sends the slot back to stage 1, because the quantities have to be filled in
// again. The stage is set last, so a reload or wait that throws leaves it unchanged. Needs a step
// with a slot.
void InventoryWorkflow::reset_page(Step &step)
{
    step.hold();
    step.driver().refresh();
    step.require_present(BODY, m_timings.reload_body);
    step.slot->current_task = MacroTask::INITIAL_SETUP;
}

bool InventoryWorkflow::_apply_size_quantities(BrowserLease &lease, const RunnerSlot &slot,
                                               const std::vector<RunVariant> &variants, std::stop_token stop)
{
    // The slot is only read for its pid; the step's slot pointer stays const in effect.
    RunnerSlot copy = slot;
    Step step{lease, &copy, nullptr, std::move(stop), m_timings};
    return apply_size_quantities(step, variants);
}

// Sets each row to zero, then writes the wanted quantities, finding each row by size text first
// and by position second. A false result can come after some rows were already filled; the next
// call starts from zero again.
bool InventoryWorkflow::apply_size_quantities(Step &step, const std::vector<RunVariant> &variants)
{
    const std::string pid = step.pid();
    // An empty list is a failure and not an empty success: otherwise stage 1 would move on with no
    // quantity entered.
    if (variants.empty())
    {
        VLOG_ERROR(log(), "상품 {} - 적용할 사이즈 정보가 없습니다.", pid);
        return false;
    }
    try
    {
        // One script per poll reads the rows with their labels and fields.
        auto found = step.poll(m_timings.element, [&]() -> std::optional<std::vector<SizeRow>> {
            auto all = read_size_rows(step.driver());
            if (all.empty())
                return std::nullopt;
            return all;
        });
        if (!found)
            wait_timed_out(SIZE_ROWS, m_timings.element);
        const std::vector<SizeRow> rows = std::move(*found);
        const auto size_map = _build_size_map(rows);
        // Clears what an earlier fill or the page itself left behind, so that sizes missing from
        // the variants are not submitted with an old number.
        for (const SizeRow &row : rows)
            _set_quantity_input(step.driver(), row, 0);

        for (const RunVariant &variant : variants)
        {
            if (variant.quantity <= 0)
                continue;
            const SizeRow *row = nullptr;
            // Normalized in the same way as the map's keys, so " M " finds the row labelled "m".
            // An empty size skips the text lookup and relies on the position.
            const std::string key = lowered(trimmed(variant.size));
            if (!key.empty())
            {
                if (const auto it = size_map.find(key); it != size_map.end())
                    row = &it->second;
            }
            if (row == nullptr)
            {
                const std::optional<int> index = try_int(variant.size_index);
                // size_index counts from 1. With five rows, 3 selects rows[2], while 0 and 6 are
                // out of range and leave the variant without a row.
                if (index && *index >= 1 && *index <= static_cast<int>(rows.size()))
                    row = &rows[static_cast<std::size_t>(*index - 1)];
            }
            if (row == nullptr)
            {
                const std::string label = variant.size.empty() ? json_text(variant.size_index) : variant.size;
                VLOG_ERROR(log(), "상품 {} - '{}' 사이즈를 찾을 수 없습니다.", pid, label);
                return false;
            }
            _set_quantity_input(step.driver(), *row, variant.quantity);
        }
        return true;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 사이즈/수량 적용 실패: {}", pid, error.what());
        return false;
    }
}

// Keys are the trimmed, lower-cased labels. If two rows share a label the later one wins; rows
// without a usable label are left out and can be reached only by position.
std::map<std::string, InventoryWorkflow::SizeRow> InventoryWorkflow::_build_size_map(const std::vector<SizeRow> &rows)
{
    std::map<std::string, SizeRow> size_map;
    for (const SizeRow &row : rows)
    {
        if (!row.label)
            continue;
        const std::string label = lowered(trimmed(*row.label));
        if (label.empty())
            continue;
        size_map.insert_or_assign(label, row);
    }
    return size_map;
}

void InventoryWorkflow::_set_quantity_input(webdriver::Session &driver, const SizeRow &row, int quantity)
{
    // A row without an input, such as a size that offers none, is passed over and is not an error.
    if (!row.field)
        return;
    const Element &field = *row.field;
    const std::string text = std::to_string(quantity);
    try
    {
        // Assigning a value from script fires no events by itself, so the script sends input and
        // change events for the page's own handlers to notice the number. The quantity travels as
        // text.
        driver.execute_script(SET_QUANTITY_SCRIPT, Json::array({field.to_json(), text}));
    }
    catch (const std::exception &)
    {
        try
        {
            // Fallback when the script fails: empty the field and type the number as key input.
            field.clear();
            field.send_keys(text);
        }
        catch (const std::exception &)
        {}
    }
}

// An address that cannot be read counts as not being a login page, and the page's elements are
// then not searched either.
bool InventoryWorkflow::_is_login_page(webdriver::Session &driver) const
{
    std::string url;
    try
    {
        url = driver.current_url();
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "로그인 페이지 확인 중 오류: {}", error.what());
        return false;
    }
    return login_page_at(driver, url);
}

// Checks the address first because that costs no request: "login" anywhere in it, in any letter
// case, is enough. The search for form elements covers a page that shows the form before its
// address changes, and a failed search counts as no sign.
bool InventoryWorkflow::login_page_at(webdriver::Session &driver, const std::string &address)
{
    const std::string url = lowered(address);
    if (contains(url, "login"))
        return true;
    try
    {
        if (!driver.find_elements(By::css, LOGIN_SIGNS).empty())
        {
            VLOG_DEBUG(log(), "로그인 요소 감지 (URL은 아직 변경 안됨: {})", url);
            return true;
        }
    }
    catch (const std::exception &)
    {}
    return false;
}

// Entry point without a queue. Here a stop comes back as false, so the result alone does not tell
// a stopped login from a failed one.
bool InventoryWorkflow::_ensure_logged_in(BrowserLease &lease, RunnerSlot *slot, std::stop_token stop)
{
    Step step{lease, slot, nullptr, std::move(stop), m_timings};
    try
    {
        return ensure_logged_in(step);
    }
    catch (const WorkflowStopped &)
    {
        return false;
    }
}

// Returns true at once when the tab is not on a login page. Otherwise it reads the saved login,
// submits it through the plugin, opens the home page and checks the result there, and with a slot
// it also restores the product's form. A stop leaves as WorkflowStopped; ordinary failures return
// false.
bool InventoryWorkflow::ensure_logged_in(Step &step)
{
    const std::string pid = step.pid();
    webdriver::Session &driver = step.driver();
    if (!_is_login_page(driver))
    {
        VLOG_DEBUG(log(), "상품 {} - 로그인 상태 확인 완료", pid);
        return true;
    }
    try
    {
        VLOG_WARNING(log(), "상품 {} - 로그인 페이지 감지 (URL: {})", pid, driver.current_url());
    }
    catch (const std::exception &)
    {
        VLOG_WARNING(log(), "상품 {} - 로그인 페이지 감지 (URL 확인 실패)", pid);
    }

    const auto credentials = read_saved_login(step);
    if (!credentials)
    {
        VLOG_ERROR(log(), "저장된 자격증명이 없어 자동 재로그인할 수 없습니다.");
        return false;
    }
    // Has to come before the login runs, because an error from that login is written to the log
    // below.
    register_secret(credentials->password.toStdString());

    auto *login = m_plugin_manager != nullptr
                      ? qobject_cast<LoginPlugin *>(m_plugin_manager->get_plugin(QStringLiteral("login")))
                      : nullptr;
    if (login == nullptr)
    {
        VLOG_ERROR(log(), "LoginPlugin을 찾을 수 없어 자동 재로그인할 수 없습니다.");
        return false;
    }

    VLOG_INFO(log(), "상품 {} - 자동 재로그인 실행 중...", pid);
    try
    {
        // Runs in this tab under our lease; the blocking login takes no lease of its own.
        login->_perform_login_sync(credentials->email, credentials->password,
                                   PollOptions{.lease = &step.lease, .stop = step.stop});
        VLOG_INFO(log(), "상품 {} - 로그인 폼 제출 완료", pid);
    }
    catch (const std::exception &error)
    {
        // An error that arrives after a stop request is taken as the stop itself and is not
        // reported as a failed login.
        if (step.stop.stop_requested())
            throw WorkflowStopped{};
        VLOG_ERROR(log(), "상품 {} - 자동 재로그인 중 오류: {}", pid, describe_exception(error));
        return false;
    }

    VLOG_DEBUG(log(), "상품 {} - 메인 페이지로 이동하여 로그인 확인", pid);
    try
    {
        driver.navigate(site::home_url(m_origin));
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후 메인 페이지 이동 실패: {}", pid, error.what());
        return false;
    }
    step.pause(m_timings.after_navigation);

    if (_is_login_page(driver))
    {
        try
        {
            VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 여전히 로그인 페이지 (URL: {})", pid,
                       driver.current_url());
        }
        catch (const std::exception &)
        {
            VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 여전히 로그인 페이지", pid);
        }
        return false;
    }
    // Having left the login page is not enough: the login state is confirmed separately before the
    // form is touched.
    if (!LoginManager(driver.shared_from_this(), m_origin).is_logged_in())
    {
        VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 로그인 상태 미확인", pid);
        return false;
    }
    VLOG_INFO(log(), "상품 {} - 자동 재로그인 성공!", pid);

    if (step.slot != nullptr)
    {
        VLOG_DEBUG(log(), "상품 {} - 인벤토리 폼 복원 시작", pid);
        if (!restore_inventory_form(step))
        {
            VLOG_ERROR(log(), "상품 {} - 인벤토리 폼 복원 실패", pid);
            return false;
        }
    }
    return true;
}

// Loads the credentials on a worker thread, because the store may block, while this thread keeps
// watching for a stop and the deadline. A timeout and a store without a saved login both give an
// empty result, and the caller treats them alike.
std::optional<session_storage::Credentials> InventoryWorkflow::read_saved_login(Step &step)
{
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<session_storage::Credentials> credentials;
    };
    // Shared with the worker, so a read that ends after this function has returned still writes
    // into live memory.
    const auto answer = std::make_shared<Answer>();
    // Let go at once when given up on: a read stuck at a prompt finishes on its own later.
    WorkerThread reader(std::chrono::milliseconds(0));
    // The store is captured by reference, so it must stay alive until the read ends, including a
    // read that was given up on.
    reader.start("vorn-macro-login-read", [answer, &store = m_credential_store](std::stop_token) {
        // Done before the lock is taken. Holding the mutex during a slow read would keep the
        // waiting loop from checking for a stop or the deadline.
        std::optional<session_storage::Credentials> read = session_storage::load_credentials(store);
        std::lock_guard lock(answer->mutex);
        answer->credentials = std::move(read);
        answer->done = true;
        answer->ready.notify_all();
    });

    step.lease.pause();
    const auto deadline = Clock::now() + m_timings.credential_read;
    std::unique_lock lock(answer->mutex);
    while (!answer->done)
    {
        // Throws with the lease still given up, just as Step::pause does; hold() takes it back at
        // the start of a later turn.
        if (step.stop.stop_requested())
            throw WorkflowStopped{};
        if (Clock::now() >= deadline)
        {
            VLOG_ERROR(log(), "상품 {} - 저장된 로그인 정보를 {}초 안에 읽지 못했습니다 (키링 응답 없음)", step.pid(),
                       seconds_text(m_timings.credential_read));
            step.lease.resume();
            return std::nullopt;
        }
        // A stop request does not signal this condition variable, so the wait is cut into slices
        // of at most one poll interval to notice it. A spurious wake-up does no harm, because the
        // loop tests done again.
        answer->ready.wait_for(lock, std::min(m_timings.poll_interval,
                                              std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())));
    }
    // The worker writes the credentials before it sets done and does not touch them afterwards, so
    // they can be moved out without the lock. Unlocking first also avoids holding the mutex while
    // the lease is taken back.
    lock.unlock();
    step.lease.resume();
    return std::move(answer->credentials);
}

bool InventoryWorkflow::_restore_inventory_form(BrowserLease &lease, RunnerSlot &slot, std::stop_token stop)
{
    Step step{lease, &slot, nullptr, std::move(stop), m_timings};
    return restore_inventory_form(step);
}

// Opens the product's form again after a login, refills the quantities and checks for the continue
// button. Only a complete run sets the slot to stage 2; a failure leaves current_task as it was.
bool InventoryWorkflow::restore_inventory_form(Step &step)
{
    RunnerSlot &slot = *step.slot;
    // Without a pid there is no form to reopen, which counts as success and leaves the slot's
    // stage alone.
    if (slot.pid.empty())
        return true;
    try
    {
        step.driver().navigate(site::inventory_url(slot.pid, m_origin));
    }
    catch (const std::exception &)
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후 페이지 이동 실패", slot.pid);
        return false;
    }
    step.pause(m_timings.after_navigation);
    try
    {
        step.require_present(BODY, m_timings.page_body);
    }
    catch (const std::exception &)
    {
        return false;
    }
    // The site may send this address back to the login form even after the home page looked logged
    // in. Filling in quantities there would be pointless, so the restore ends.
    if (_is_login_page(step.driver()))
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후에도 로그인 페이지에 있음", slot.pid);
        return false;
    }
    if (slot.variants.empty())
    {
        VLOG_ERROR(log(), "상품 {} - 사이즈 정보가 없어 복원할 수 없습니다.", slot.pid);
        return false;
    }
    if (!apply_size_quantities(step, slot.variants))
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후 사이즈/수량 복원 실패", slot.pid);
        return false;
    }
    try
    {
        // Gives the page time to react to the new quantities before looking for the button that
        // stage 2 will press.
        step.pause(m_timings.settle);
        step.require_present(CONTINUE_BUTTON, m_timings.confirm);
    }
    catch (const std::exception &)
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후 버튼 확인 실패", slot.pid);
        return false;
    }
    slot.current_task = MacroTask::BIDDING;
    VLOG_INFO(log(), "상품 {} - 재로그인 후 폼 복원 완료, 작업 재개", slot.pid);
    return true;
}

double InventoryWorkflow::cooldown_for_toast(const std::string &text) const
{
    // The order of the tests matters. This one returns the same wait as the final line, yet it
    // must come first: a text with both this word and the next one gets the default wait, not the
    // short one.
    if (contains(text, "카테고리"))
        return m_timings.default_retry_wait;
    if (contains(text, "초과"))
        return m_timings.short_retry_wait;
    if (contains(text, "상대방의") || contains(text, "인터넷"))
        return m_timings.long_retry_wait;
    return m_timings.default_retry_wait;
}

void InventoryWorkflow::update_queue_on_toast(Step &step, const std::string &text)
{
    // Steps made without a queue, such as those of the login and form entry points, have nothing
    // to update.
    if (step.queue == nullptr)
        return;
    // After a stop the queue shows what the stop wrote.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    // Counts one failure and keeps the toast text; the status is not part of this update.
    _update_slot_item(*step.queue, *step.slot, {.failure_delta = 1, .last_toast = text});
}

void InventoryWorkflow::update_queue_log(Step &step, const std::string &text)
{
    if (step.queue == nullptr)
        return;
    // Checked before the write, so that a progress line does not replace what a stop has already
    // put in the queue.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    _update_slot_item(*step.queue, *step.slot, {.last_log = text});
}
} // namespace vorn
