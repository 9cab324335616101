#pragma once

#include "app/macro/runner_slot.h"
#include "browser/browser_lease.h"
#include "site/session_storage.h"
#include "site/site.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn
{
class CredentialStore;
class Relogin;
class QueueManager;

// The product's waits of the storage-sale form. Tests and the local demo scale them down; the
// defaults never change.
struct WorkflowTimings
{
    static constexpr int ELEMENT_WAIT_TIMEOUT = 10;          // seconds: the body after a reload
    static constexpr double COMPLETION_CHECK_TIMEOUT = 14.0; // seconds the payment looks for "완료"
    // Seconds from the final press that the watch goes on while the site shows it is still working.
    static constexpr double COMPLETION_BUSY_LIMIT = 60.0;
    static constexpr int DEFAULT_RETRY_WAIT = 9; // seconds after a toast about a category, or any other
    static constexpr int SHORT_RETRY_WAIT = 15;  // seconds after a toast containing "초과"
    static constexpr int LONG_RETRY_WAIT = 200;  // seconds after a toast containing "상대방의" or "인터넷"

    std::chrono::milliseconds reload_body{std::chrono::seconds(ELEMENT_WAIT_TIMEOUT)};
    std::chrono::milliseconds completion_check{static_cast<long long>(COMPLETION_CHECK_TIMEOUT * 1000)};
    std::chrono::milliseconds completion_busy_limit{static_cast<long long>(COMPLETION_BUSY_LIMIT * 1000)};
    // Slot cooldowns in seconds, by the toast's words.
    double default_retry_wait = DEFAULT_RETRY_WAIT;
    double short_retry_wait = SHORT_RETRY_WAIT;
    double long_retry_wait = LONG_RETRY_WAIT;

    // Size rows, continue button, toast, payment area, deposit button, agreements layer and its button.
    std::chrono::milliseconds element{3000};
    // Warning layer, examples block, each set of check boxes.
    std::chrono::milliseconds layer{1000};
    // The warning layer's confirm buttons; the continue button after a form restore.
    std::chrono::milliseconds confirm{2000};
    // The body before the sizes are filled in, and in the form restore.
    std::chrono::milliseconds page_body{5000};
    // After each navigation of the re-login.
    std::chrono::milliseconds after_navigation{1000};
    // The re-login's read of the saved login: a keyring prompt that nobody answers at night gives up
    // after this.
    std::chrono::milliseconds credential_read{std::chrono::minutes(2)};
    // Before looking for the continue button of a restored form; between completion reads; between
    // the polls of every wait.
    std::chrono::milliseconds settle{500};
    std::chrono::milliseconds poll_interval{500};
};

// The notes of an item whose payment press went out without a verdict read.
// Written before the press: it reads right while the answer is awaited and after a crash alike.
inline constexpr const char *PAYMENT_UNREAD_REASON = "결제 요청 전송, 결과 확인 전";
inline constexpr const char *PAYMENT_UNANSWERED_REASON = "결제 응답 없음: 사이트에서 확인 후 정리하세요";

// What the macro does in one slot's tab during a turn, through the form's page object: fills in the
// storage-sale form's quantities (FormStage::fill_sizes), presses its continue button until the payment
// area shows, waiting out the site's refusals (FormStage::press_continue), pays the deposit and watches
// for the site's verdict (FormStage::pay); and logs in again in that tab when the site has dropped the
// login. Runs on the macro's worker thread. The stages live in inventory_workflow.cpp, the payment in
// inventory_payment.cpp, the re-login in inventory_relogin.cpp.
//
// Every browser command goes through the caller's lease on the slot's tab. The lease is given up
// during every pause and between the polls of every wait, so other features may use the browser
// meanwhile; it is taken back (switching to the slot's tab) before the next command. When taking it
// back fails (the tab was closed), the WebDriver error leaves the call and the lease stays given up.
class InventoryWorkflow final
{
public:
    // `relogin` logs in again when the site has dropped the login (null: no re-login possible);
    // `credential_store` null means the system's store. Both must outlive the workflow.
    explicit InventoryWorkflow(Relogin *relogin, WorkflowTimings timings = {}, std::string origin = site::SITE_ORIGIN(),
                               CredentialStore *credential_store = nullptr);

    const WorkflowTimings &timings() const noexcept { return m_timings; }

    // Runs the slot's stage in the lease's tab (taking the lease back first when it is given up)
    // and returns what it came to.
    //
    // The final payment press is a point of no return: before it the item reads "확인 필요" with the
    // time of the press, written to the queue file at once; only the site's own confirmation (a
    // completion text that appears outside toasts, alerts and layers) gives `confirmed`, a toast after
    // it is a refusal (the item is pending again, the form reloaded and the toast waited out), and no
    // verdict within the watch gives `unconfirmed` with the item left for the seller. May change
    // slot.current_task and slot.cooldown, writes toasts and notes into the slot's item of `queue`.
    // Errors that escape the stages (a failed reset after a reload, a tab that vanished while the lease
    // was given up, a browser that is gone) are thrown. The stop token is checked at every pause and
    // poll: once a stop is requested the call returns `wait` at the next pause without any further
    // browser command or queue write, with the lease given up and the slot's stage as it stood.
    StepResult run_step(BrowserLease &lease, RunnerSlot &slot, QueueManager &queue, std::stop_token stop = {});

    // The tab shows the login page: its address says so, or the login form's signs do.
    bool is_login_page(webdriver::Session &driver) const;

private:
    struct Step;

    StepResult run_stage(Step &step);
    StepResult fill_sizes(Step &step);
    StepResult press_continue(Step &step);
    StepResult pay(Step &step);
    // The final press and the watch for the site's verdict.
    StepResult press_and_watch(Step &step, const webdriver::Element &final_button);
    StepResult payment_refused(Step &step, const std::string &text);
    // Marks the slot's item "확인 필요" with the time of the press, on disk before the press; false
    // when it cannot be (no item, the file cannot be written), and then nothing is pressed.
    bool record_payment_press(Step &step);
    // Takes the record back when the press certainly did not go out.
    void withdraw_payment_press(Step &step);
    void reset_page(Step &step);
    // A toast's cooldown goes into the slot, its text into the item.
    void wait_out_toast(Step &step, const std::string &text);
    // Fills in the variants' quantities (every other row 0); false, logged, when a size has no row
    // or the form fails.
    bool apply_size_quantities(Step &step, const std::vector<RunVariant> &variants);
    // True when the tab is not on the login page, or after a re-login with the saved credentials in
    // this tab that took, followed (with a slot) by the form restore.
    bool ensure_logged_in(Step &step);
    // The re-login itself and its check from the home page.
    bool log_in_again(Step &step, const session_storage::Credentials &credentials);
    // The saved login, read on a thread of its own with the lease given up and the stop heard; nothing
    // when there is none or the store did not answer within credential_read.
    std::optional<session_storage::Credentials> read_saved_login(Step &step);
    // The login check on an address already read: the address, then the login form's signs.
    static bool login_page_at(webdriver::Session &driver, const std::string &url);
    bool restore_inventory_form(Step &step);
    void update_queue_on_toast(Step &step, const std::string &text);
    void update_queue_log(Step &step, const std::string &text);

    Relogin *const m_relogin;
    const WorkflowTimings m_timings;
    const std::string m_origin;
    CredentialStore &m_credential_store;
};
} // namespace vorn
