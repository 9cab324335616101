// The workflow's last stage: the deposit, the final press and the site's verdict on it.
#include "app/macro/inventory_step.h"
#include "app/queue_manager.h"

#include <QDateTime>

namespace vorn
{
namespace
{
const Logger &log() { return macro_log(); }

// The pointer press finds its point before it presses: these errors come from that look, so nothing
// was pressed. Any other error may have come after the press went out.
bool press_never_left(const webdriver::WebDriverError &error)
{
    return dynamic_cast<const webdriver::ElementClickInterceptedError *>(&error) != nullptr ||
           dynamic_cast<const webdriver::ElementNotInteractableError *>(&error) != nullptr ||
           dynamic_cast<const webdriver::StaleElementReferenceError *>(&error) != nullptr;
}
} // namespace

StepResult InventoryWorkflow::pay(Step &step)
{
    RunnerSlot &slot = *step.slot;
    site::InventoryForm &form = step.form;
    VLOG_INFO(log(), "상품 {} - 결제 페이지 진입 성공, 보증금 결제 버튼 클릭", slot.pid);
    update_queue_log(step, "결제 페이지 진입 성공");
    std::optional<webdriver::Element> final_button;
    // One reload for whatever went wrong before the press; a reload that fails itself is the turn's
    // error, not a reason to reload again.
    bool reload = false;
    try
    {
        if (!form.press_deposit(m_timings.element))
        {
            VLOG_ERROR(log(), "상품 {} - 보증금 결제 버튼 클릭 실패, 새로고침", slot.pid);
            reload = true;
        }
        else if (!form.shows_agreements(m_timings.element))
        {
            VLOG_ERROR(log(), "상품 {} - 결제 팝업 감지 실패, 새로고침", slot.pid);
            reload = true;
        }
        else
        {
            form.tick_agreements(m_timings.layer);
            final_button = form.final_button(m_timings.element);
            if (!final_button)
            {
                VLOG_DEBUG(log(), "상품 {} - 결제 동의 하단 버튼 미감지, 대기", slot.pid);
                return StepResult::wait();
            }
        }
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 3 오류: {}", slot.pid, error.what());
        reload = true;
    }
    if (reload)
    {
        reset_page(step);
        return StepResult::wait();
    }
    // From the press on, nothing here reloads the form or goes back to the first stage: the form would
    // be filled and paid again.
    return press_and_watch(step, *final_button);
}

StepResult InventoryWorkflow::press_and_watch(Step &step, const webdriver::Element &final_button)
{
    RunnerSlot &slot = *step.slot;
    site::PaymentAnswer before;
    try
    {
        before = step.form.read_answer();
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 작업 3 오류: {}", slot.pid, error.what());
        reset_page(step);
        return StepResult::wait();
    }
    if (!record_payment_press(step))
        return StepResult::wait();

    try
    {
        final_button.pointer_click();
        VLOG_INFO(log(), "상품 {} - 결제 요청 전송, 사이트 응답 확인 중", slot.pid);
    }
    catch (const webdriver::WebDriverError &error)
    {
        if (press_never_left(error))
        {
            withdraw_payment_press(step);
            VLOG_DEBUG(log(), "상품 {} - 결제 동의 하단 버튼 미감지, 대기", slot.pid);
            return StepResult::wait();
        }
        // The press may have reached the page all the same: only its answer tells.
        VLOG_WARNING(log(), "상품 {} - 결제 버튼 누름 중 오류, 사이트 응답 확인: {}", slot.pid, error.what());
    }

    const site::InventoryForm::Verdict verdict =
        step.form.watch_verdict(before, m_timings.completion_check, m_timings.completion_busy_limit, m_timings.settle);
    switch (verdict.kind)
    {
    case site::InventoryForm::Verdict::Kind::confirmed:
        VLOG_INFO(log(), "상품 {} - 완료 감지, 큐에서 삭제", slot.pid);
        return StepResult::confirmed();
    case site::InventoryForm::Verdict::Kind::refused:
        return payment_refused(step, verdict.toast);
    case site::InventoryForm::Verdict::Kind::none:
        break;
    }
    VLOG_WARNING(log(), "상품 {} - 결제 응답 미확인, 확인 필요로 전환 (자동 재결제하지 않음)", slot.pid);
    update_slot_item(*step.queue, slot, {.last_error = PAYMENT_UNANSWERED_REASON});
    return StepResult::unconfirmed();
}

StepResult InventoryWorkflow::payment_refused(Step &step, const std::string &text)
{
    RunnerSlot &slot = *step.slot;
    VLOG_INFO(log(), "상품 {} - 토스트 감지: '{}'", slot.pid, text);
    // After a stop the item keeps what was on disk before the press: the seller checks it.
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    update_slot_item(*step.queue, slot,
                     {.status = QueueStatus::in_progress,
                      .failure_delta = 1,
                      .last_toast = text,
                      .last_error = text,
                      .payment_sent_at = std::string(),
                      .settles_payment = true});
    wait_out_toast(step, text);
    // The refused form starts afresh; a reload that fails reaches the runner.
    reset_page(step);
    return StepResult::wait();
}

bool InventoryWorkflow::record_payment_press(Step &step)
{
    RunnerSlot &slot = *step.slot;
    if (step.stop.stop_requested())
        throw WorkflowStopped{};
    const std::optional<std::string> uid = step.queue != nullptr ? slot_item_uid(*step.queue, slot) : std::nullopt;
    if (!uid)
    {
        VLOG_ERROR(log(), "상품 {} - 대기열 항목이 없어 결제하지 않음", slot.pid);
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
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
    step.queue->update(*uid, {.status = QueueStatus::in_progress,
                              .last_error = "결제 기록 저장 실패",
                              .payment_sent_at = std::string(),
                              .settles_payment = true});
    return false;
}

void InventoryWorkflow::withdraw_payment_press(Step &step)
{
    update_slot_item(*step.queue, *step.slot,
                     {.status = QueueStatus::in_progress,
                      .last_error = std::string(),
                      .payment_sent_at = std::string(),
                      .settles_payment = true});
}
} // namespace vorn
