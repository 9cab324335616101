// The workflow's re-login: a tab that the site sent to its login page logs in again with the saved
// login, and the slot's form is filled in once more.
#include "app/login/relogin.h"
#include "app/macro/inventory_step.h"
#include "platform/worker_thread.h"
#include "site/login_form.h"
#include "site/login_manager.h"

#include <QString>

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorn
{
namespace
{
using Clock = std::chrono::steady_clock;

const Logger &log() { return macro_log(); }

std::string seconds_text(std::chrono::milliseconds duration)
{
    return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000.0);
}

// The address, for the lines that tell of it.
std::optional<std::string> address_of(webdriver::Session &driver)
{
    try
    {
        return driver.current_url();
    }
    catch (const std::exception &)
    {
        return std::nullopt;
    }
}
} // namespace

bool InventoryWorkflow::is_login_page(webdriver::Session &driver) const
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

bool InventoryWorkflow::login_page_at(webdriver::Session &driver, const std::string &address)
{
    const std::string url = QString::fromStdString(address).toLower().toStdString();
    if (url.find("login") != std::string::npos)
        return true;
    try
    {
        if (LoginForm::shows_signs(driver))
        {
            VLOG_DEBUG(log(), "로그인 요소 감지 (URL은 아직 변경 안됨: {})", url);
            return true;
        }
    }
    catch (const std::exception &)
    {}
    return false;
}

bool InventoryWorkflow::ensure_logged_in(Step &step)
{
    const std::string pid = step.pid();
    webdriver::Session &driver = step.driver();
    if (!is_login_page(driver))
    {
        VLOG_DEBUG(log(), "상품 {} - 로그인 상태 확인 완료", pid);
        return true;
    }
    if (const auto url = address_of(driver))
        VLOG_WARNING(log(), "상품 {} - 로그인 페이지 감지 (URL: {})", pid, *url);
    else
        VLOG_WARNING(log(), "상품 {} - 로그인 페이지 감지 (URL 확인 실패)", pid);

    const auto credentials = read_saved_login(step);
    if (!credentials)
    {
        VLOG_ERROR(log(), "저장된 자격증명이 없어 자동 재로그인할 수 없습니다.");
        return false;
    }
    register_secret(credentials->password.toStdString());
    if (!log_in_again(step, *credentials))
        return false;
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

bool InventoryWorkflow::log_in_again(Step &step, const session_storage::Credentials &credentials)
{
    const std::string pid = step.pid();
    webdriver::Session &driver = step.driver();
    if (m_relogin == nullptr)
    {
        VLOG_ERROR(log(), "LoginPlugin을 찾을 수 없어 자동 재로그인할 수 없습니다.");
        return false;
    }

    VLOG_INFO(log(), "상품 {} - 자동 재로그인 실행 중...", pid);
    try
    {
        // Runs in this tab under our lease; the blocking login takes no lease of its own.
        m_relogin->perform_login_sync(credentials.email, credentials.password,
                                      PollOptions{.lease = &step.lease, .stop = step.stop});
        VLOG_INFO(log(), "상품 {} - 로그인 폼 제출 완료", pid);
    }
    catch (const std::exception &error)
    {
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

    if (is_login_page(driver))
    {
        if (const auto url = address_of(driver))
            VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 여전히 로그인 페이지 (URL: {})", pid, *url);
        else
            VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 여전히 로그인 페이지", pid);
        return false;
    }
    if (!LoginManager(driver.shared_from_this(), m_origin).is_logged_in())
    {
        VLOG_ERROR(log(), "상품 {} - 자동 재로그인 실패 - 로그인 상태 미확인", pid);
        return false;
    }
    return true;
}

std::optional<session_storage::Credentials> InventoryWorkflow::read_saved_login(Step &step)
{
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<session_storage::Credentials> credentials;
    };
    const auto answer = std::make_shared<Answer>();
    // Let go at once when given up on: a read stuck at a prompt finishes on its own later.
    WorkerThread reader(std::chrono::milliseconds(0));
    reader.start("vorn-macro-login-read", [answer, &store = m_credential_store](std::stop_token) {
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
        if (step.stop.stop_requested())
            throw WorkflowStopped{};
        if (Clock::now() >= deadline)
        {
            VLOG_ERROR(log(), "상품 {} - 저장된 로그인 정보를 {}초 안에 읽지 못했습니다 (키링 응답 없음)", step.pid(),
                       seconds_text(m_timings.credential_read));
            step.lease.resume();
            return std::nullopt;
        }
        answer->ready.wait_for(lock, std::min(m_timings.poll_interval,
                                              std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())));
    }
    lock.unlock();
    step.lease.resume();
    return std::move(answer->credentials);
}

bool InventoryWorkflow::restore_inventory_form(Step &step)
{
    RunnerSlot &slot = *step.slot;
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
        step.form.wait_for_body(m_timings.page_body);
    }
    catch (const std::exception &)
    {
        return false;
    }
    if (is_login_page(step.driver()))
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
        step.pause(m_timings.settle);
        step.form.wait_for_continue_button(m_timings.confirm);
    }
    catch (const std::exception &)
    {
        VLOG_ERROR(log(), "상품 {} - 재로그인 후 버튼 확인 실패", slot.pid);
        return false;
    }
    slot.current_task = FormStage::press_continue;
    VLOG_INFO(log(), "상품 {} - 재로그인 후 폼 복원 완료, 작업 재개", slot.pid);
    return true;
}
} // namespace vorn
