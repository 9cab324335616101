/*
 * Carries one slot's tab through the stages of the sale form, a single stage per run_step call.
 * run_step bundles the lease, slot, queue, stop token and timings into a Step that the private
 * methods share by reference. run_stage checks for the login page first and then dispatches on
 * slot.current_task, which holds the progress between calls. A stage answers with go_on and the
 * next stage, with wait when the slot has to come back later, or with relogin_failed. A requested
 * stop travels as a WorkflowStopped exception from any depth up to run_step, which turns it into
 * wait.
 */
#include "app/macro/inventory_workflow.h"

#include "app/macro/inventory_step.h"
#include "app/queue_manager.h"
#include "domain/queue_item.h"
#include "domain/toast_wait.h"
#include "platform/credential_store.h"
#include "site/login_manager.h"

#include <utility>

namespace vorn
{
namespace
{
const Logger &log() { return macro_log(); }

// These values are plain seconds held as doubles (9, 15 and 200 by default), unlike the
// millisecond durations used for page waits.
ToastWaits toast_waits(const WorkflowTimings &timings)
{
    return {.default_wait = timings.default_retry_wait,
            .short_wait = timings.short_retry_wait,
            .long_wait = timings.long_retry_wait};
}
} // namespace

// The form's pause callback captures this Step's address, so a Step has to stay where it was
// built: run_step creates it in place and hands it on by reference only.
InventoryWorkflow::Step::Step(BrowserLease &lease_, RunnerSlot *slot_, QueueManager *queue_, std::stop_token stop_,
                              const WorkflowTimings &timings_)
    : lease(lease_), slot(slot_), queue(queue_), stop(std::move(stop_)), timings(timings_),
      form(
          lease_, [this](std::chrono::milliseconds duration) { pause(duration); }, timings_.poll_interval)
{}

// Sleeps with the lease given up. Afterwards the tab may have changed or gone, so resume() can
// throw.
void InventoryWorkflow::Step::pause(std::chrono::milliseconds duration) const
{
    lease.pause();
    // Throwing before resume() leaves the lease given up, so a stopped step sends no further
    // browser command.
    if (!sleep_unless_stopped(duration, stop))
        throw WorkflowStopped{};
    lease.resume();
}

// Does nothing while the lease is held, so it can be called before any command without knowing how
// the last pause ended.
void InventoryWorkflow::Step::hold() const
{
    if (!lease.is_held())
        lease.resume();
}

InventoryWorkflow::InventoryWorkflow(Relogin *relogin, WorkflowTimings timings, std::string origin,
                                     CredentialStore *credential_store)
    : m_relogin(relogin), m_timings(timings), m_origin(std::move(origin)),
      m_credential_store(credential_store != nullptr ? *credential_store : system_credential_store())
{}

StepResult InventoryWorkflow::run_step(BrowserLease &lease, RunnerSlot &slot, QueueManager &queue, std::stop_token stop)
{
    Step step{lease, &slot, &queue, std::move(stop), m_timings};
    try
    {
        // A lease left given up by an earlier step (a stop, a vanished tab) is taken back first.
        step.hold();
        // Other exceptions, such as a failed resume, pass through to the caller; only a stop is
        // turned into a result here.
        return run_stage(step);
    }
    catch (const WorkflowStopped &)
    {
        VLOG_DEBUG(log(), "상품 {} - 중단 요청으로 단계 종료", slot.pid);
        return StepResult::wait();
    }
}

// The login check precedes the dispatch because the stages work on the sale form, which a tab on
// the login page does not show.
StepResult InventoryWorkflow::run_stage(Step &step)
{
    RunnerSlot &slot = *step.slot;
    std::string url;
    bool url_read = false;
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
    if (url_read ? login_page_at(step.driver(), url) : is_login_page(step.driver()))
    {
        VLOG_WARNING(log(), "상품 {} - 워크플로우 시작 전 로그인 페이지 감지 (URL: {})", slot.pid, url);
        if (!ensure_logged_in(step))
            return StepResult::relogin_failed();
        VLOG_INFO(log(), "상품 {} - 재로그인 성공, BIDDING 단계로 재개", slot.pid);
        return StepResult::go_on(FormStage::press_continue);
    }

    switch (slot.current_task)
    {
    case FormStage::fill_sizes:
        return fill_sizes(step);
    case FormStage::press_continue:
        return press_continue(step);
    case FormStage::pay:
        return pay(step);
    }
    // Reached only when current_task holds none of the enumerators, since each case returns. The
    // slot then starts over with the sizes on its next call.
    slot.current_task = FormStage::fill_sizes;
    return StepResult::wait();
}

StepResult InventoryWorkflow::fill_sizes(Step &step)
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
            // A browser that is gone cannot be logged in again, so that error leaves the workflow.
            // After other WebDriver errors ensure_logged_in still decides the outcome.
            if (webdriver::is_browser_gone(error))
                throw;
        }
        step.pause(m_timings.after_navigation);
        if (!ensure_logged_in(step))
        {
            VLOG_ERROR(log(), "상품 {} - 로그인 상태 확인 실패", slot.pid);
            return StepResult::relogin_failed();
        }
        return StepResult::go_on(FormStage::press_continue);
    }
    try
    {
        step.form.wait_for_body(m_timings.page_body);
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 페이지 확인 오류: {}", slot.pid, error.what());
        // current_task is still fill_sizes, so the next call repeats this stage from its login
        // check.
        return StepResult::wait();
    }
    if (!apply_size_quantities(step, slot.variants))
        return StepResult::wait();
    // Advanced only once the quantities are in: a failure above keeps the slot from pressing
    // continue on a half-filled form.
    slot.current_task = FormStage::press_continue;
    return StepResult::go_on(FormStage::press_continue);
}

StepResult InventoryWorkflow::press_continue(Step &step)
{
    RunnerSlot &slot = *step.slot;
    site::InventoryForm &form = step.form;
    VLOG_DEBUG(log(), "상품 {} - 신청 계속 버튼 클릭 시도", slot.pid);
    try
    {
        if (!form.press_continue(m_timings.element))
        {
            VLOG_ERROR(log(), "상품 {} - 신청 계속 버튼 클릭 실패", slot.pid);
            return StepResult::wait();
        }
        // With no layer, or one that was confirmed, the press counts as made and its outcome is
        // read below. The other two results end the step.
        switch (form.answer_warning_layer(m_timings.layer, m_timings.confirm))
        {
        case site::InventoryForm::Layer::none:
        case site::InventoryForm::Layer::confirmed:
            break;
        case site::InventoryForm::Layer::box_refused:
            // The layer stays in the way of the continue button: the form starts again from a fresh page.
            VLOG_ERROR(log(), "상품 {} - 경고 레이어 체크박스 클릭 실패, 새로고침", slot.pid);
            reset_page(step);
            return StepResult::wait();
        case site::InventoryForm::Layer::no_button:
            VLOG_DEBUG(log(), "상품 {} - 경고 레이어 하단 버튼 미감지, 대기", slot.pid);
            return StepResult::wait();
        }

        // The refusal is looked for before the payment area. A missing toast and one with empty
        // text are treated alike and fall through.
        if (const auto toast = form.wait_for_toast(m_timings.element); toast && !toast->empty())
        {
            VLOG_INFO(log(), "상품 {} - 토스트 감지: '{}'", slot.pid, *toast);
            // The queue write comes first because it throws once a stop is requested, which leaves
            // the slot's cooldown untouched.
            update_queue_on_toast(step, *toast);
            wait_out_toast(step, *toast);
            return StepResult::wait();
        }

        if (form.shows_payment_area(m_timings.element))
        {
            slot.current_task = FormStage::pay;
            return StepResult::go_on(FormStage::pay);
        }
        // Neither toast nor payment area appeared: the stage stays as it is, so the next call
        // presses continue again.
        return StepResult::wait();
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 2 오류: {}", slot.pid, error.what());
        return StepResult::wait();
    }
}

// Does not sleep itself: it stores the cooldown in the slot, in seconds, for the caller of
// run_step to observe. A short wait at the default timings stores 15 and logs "15초".
void InventoryWorkflow::wait_out_toast(Step &step, const std::string &text)
{
    RunnerSlot &slot = *step.slot;
    const double cooldown = wait_for_toast(text, toast_waits(m_timings));
    slot.cooldown = cooldown;
    VLOG_INFO(log(), "상품 {} - {} ({:g}초 대기)", slot.pid, text, cooldown);
}

void InventoryWorkflow::reset_page(Step &step)
{
    // The lease may be given up at this point, and the reload needs the slot's tab.
    step.hold();
    step.form.reload(m_timings.reload_body);
    // Set after the reload, so a reload that throws leaves the slot at its former stage.
    step.slot->current_task = FormStage::fill_sizes;
}

bool InventoryWorkflow::apply_size_quantities(Step &step, const std::vector<RunVariant> &variants)
{
    const std::string pid = step.pid();
    // Refused before the form is touched, since an empty list names no size to sell.
    if (variants.empty())
    {
        VLOG_ERROR(log(), "상품 {} - 적용할 사이즈 정보가 없습니다.", pid);
        return false;
    }
    std::vector<site::InventoryForm::SizeQuantity> sizes;
    sizes.reserve(variants.size());
    // Keeps the order of `variants`, because fill_quantities reports a missing size by its
    // position in this list.
    for (const RunVariant &variant : variants)
        sizes.push_back({variant.size, try_int(variant.size_index), variant.quantity});
    try
    {
        const std::optional<std::size_t> missing = step.form.fill_quantities(sizes, m_timings.element);
        // Tests for an absent value, not for zero: with sizes 260 and 270, a result of 0 means 260
        // has no row and 1 means 270.
        if (!missing)
            return true;
        const RunVariant &variant = variants[*missing];
        // A variant without a size text is named in the log by its size_index instead.
        const std::string label = variant.size.empty() ? json_text(variant.size_index) : variant.size;
        VLOG_ERROR(log(), "상품 {} - '{}' 사이즈를 찾을 수 없습니다.", pid, label);
        return false;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 사이즈/수량 적용 실패: {}", pid, error.what());
        return false;
    }
}

void InventoryWorkflow::update_queue_on_toast(Step &step, const std::string &text)
{
    if (step.queue == nullptr)
        return;
    // After a stop the queue shows what the stop wrote.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    // Each refusal adds one to the item's failures and replaces the last toast text.
    update_slot_item(*step.queue, *step.slot, {.failure_delta = 1, .last_toast = text});
}

// Like update_queue_on_toast, but writes a note without counting a failure.
void InventoryWorkflow::update_queue_log(Step &step, const std::string &text)
{
    if (step.queue == nullptr)
        return;
    // Checked after the null test, so without a queue a stop is not raised here but at the next
    // pause.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    update_slot_item(*step.queue, *step.slot, {.last_log = text});
}
} // namespace vorn
