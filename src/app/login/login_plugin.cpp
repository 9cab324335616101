#include "app/login/login_plugin.h"

#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/poll.h"
#include "browser/scoped_tab.h"
#include "platform/credential_store.h"
#include "platform/logger.h"
#include "site/login_form.h"
#include "site/login_manager.h"
#include "site/page_helpers.h"
#include "site/session_storage.h"
#include "site/site.h"

#include <QPointer>

#include <stop_token>
#include <thread>
#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.presentation.plugins.login.login_plugin");
    return logger;
}

const char *const WORKER_THREAD_NAME = "vorn-login-worker";

const QString LOGIN_SUCCEEDED = QStringLiteral("로그인 성공!");
const QString FORM_NOT_FOUND = QStringLiteral("로그인 폼을 찾을 수 없습니다.");
const QString BUTTON_NOT_FOUND = QStringLiteral("로그인 버튼을 찾을 수 없습니다.");
const QString BUTTON_CLICK_FAILED = QStringLiteral("로그인 버튼 클릭 실패: ");
const QString LOGIN_FAILED = QStringLiteral("로그인에 실패했습니다.");
const QString LOGIN_ERROR = QStringLiteral("로그인 오류: ");
const char *const LOGOUT_NOT_COMPLETED = "로그아웃 실패: 로그아웃 처리가 완료되지 않았습니다.";

// What the seller reads after a login the site accepted but whose password the system's store did not
// keep: the login stands, the automatic re-login (which needs the kept password) is off, and what to do.
// The store's own explanation is English and goes to the log only.
QString credentials_not_kept(std::optional<CredentialStoreError::Kind> kind)
{
    QString reason;
    QString remedy;
    switch (kind.value_or(CredentialStoreError::Kind::failed))
    {
    case CredentialStoreError::Kind::access_denied:
        reason = QStringLiteral("키링이 잠겨 있거나 접근이 거부되어");
        remedy = QStringLiteral("키링의 잠금을 풀거나 접근을 허용한 뒤 다시 로그인하세요.");
        break;
    case CredentialStoreError::Kind::timed_out:
        reason = QStringLiteral("키링이 응답하지 않아");
        remedy = QStringLiteral("키링 프로그램이 실행 중인지 확인한 뒤 다시 로그인하세요.");
        break;
    default:
        reason = QStringLiteral("운영체제의 비밀번호 저장소(키링)를 사용할 수 없어");
        remedy = QStringLiteral("키링을 설치하거나 켠 뒤 다시 로그인하세요.");
        break;
    }
    return reason + QStringLiteral(" 비밀번호를 저장하지 못했습니다. 자동 재로그인은 꺼져 있습니다. ") + remedy;
}

// A stop asked for by shutdown(): ends the attempt at its next step.
class LoginInterrupted final : public std::runtime_error
{
public:
    LoginInterrupted() : std::runtime_error("로그인이 중단되었습니다") {}
};

// Keeps the password out of every log line while it is in use. A password that became the stored
// credential stays registered, as the credential store's reads register it for the whole run.
class ScopedSecret final
{
public:
    explicit ScopedSecret(std::string value) : m_value(std::move(value)) { register_secret(m_value); }
    ~ScopedSecret()
    {
        if (!m_keep)
            forget_secret(m_value);
    }
    ScopedSecret(const ScopedSecret &) = delete;
    ScopedSecret &operator=(const ScopedSecret &) = delete;

    void keep() noexcept { m_keep = true; }

private:
    std::string m_value;
    bool m_keep = false;
};

int whole_seconds(std::chrono::seconds value) { return static_cast<int>(value.count()); }

// The interactive login works in a tab of its own, held under the browser lease, so it never
// navigates a tab that another feature (a macro slot) is working in; with no tab of its own it does not
// log in at all. The tab is closed at the end and the window that was current before comes back.
const char *const LOGIN_TAB_SCRIPT = "window.open('about:blank', '_vorn_login');";
const char *const LOGOUT_TAB_SCRIPT = "window.open('about:blank', '_vorn_logout');";
} // namespace

// What the worker reaches of the plugin. The plugin clears `plugin` before it goes, so a worker that
// outlives it (see the destructor) touches nothing of it.
struct LoginPlugin::WorkerLink
{
    std::mutex mutex;
    LoginPlugin *plugin = nullptr;

    template <typename Action> void with_plugin(Action action)
    {
        std::lock_guard lock(mutex);
        if (plugin != nullptr)
            action(*plugin);
    }
};

struct LoginPlugin::Attempt
{
    BrowserManager &browser;
    CredentialStore &credential_store;
    LoginTimings timings;
    std::string origin;
    QString email;
    QString password;
    std::stop_token stop;

    void check_stop() const
    {
        if (stop.stop_requested())
            throw LoginInterrupted();
    }

    // A pause that a stop request cuts short; the browser is free for others meanwhile.
    void pause(std::chrono::milliseconds duration, BrowserLease &lease) const
    {
        pause_unless_stopped({&lease, stop}, duration);
        check_stop();
    }
};

LoginPlugin::LoginPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                         LoginTimings timings, CredentialStore *credential_store)
    : PluginBase(name, browser, config, plugin_manager), m_timings(timings),
      m_credential_store(credential_store != nullptr ? *credential_store : system_credential_store()),
      m_origin(site::SITE_ORIGIN()), m_link(std::make_shared<WorkerLink>()), m_worker(timings.shutdown_wait)
{
    m_link->plugin = this;
}

LoginPlugin::~LoginPlugin()
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->plugin = nullptr;
    }
    // The worker holds only the link, which no longer leads here, and the attempt it was given.
    if (!m_worker.stop_and_release(m_timings.shutdown_wait))
        VLOG_WARNING(log(), "로그인 작업이 제한 시간 안에 끝나지 않아 백그라운드에서 종료를 기다립니다");
}

void LoginPlugin::start_credential_login(const QString &email, const QString &password)
{
    VLOG_INFO(log(), "이메일/비밀번호 기반 로그인 시작");
    std::lock_guard lock(m_login_lock);
    if (m_worker_busy)
    {
        VLOG_INFO(log(), "이미 로그인 시도가 진행 중입니다. 새 요청을 무시합니다.");
        return;
    }
    // A previous worker has already handed back its field and is only returning.
    m_worker.wait();
    Attempt attempt{browser(), m_credential_store, m_timings, m_origin, email, password, {}};
    m_worker_busy = true;
    m_worker.start(WORKER_THREAD_NAME, [link = m_link, attempt = std::move(attempt)](std::stop_token stop) mutable {
        attempt.stop = std::move(stop);
        run_login_flow(link, attempt);
    });
}

void LoginPlugin::start_saved_login(QObject *context, std::function<bool()> may_start,
                                    std::function<void(SavedLoginStart)> done)
{
    session_storage::load_credentials_async(
        context,
        [self = QPointer<LoginPlugin>(this), may_start = std::move(may_start),
         done = std::move(done)](std::optional<session_storage::Credentials> found) {
            if (!found || !self)
            {
                done(SavedLoginStart::none_stored);
                return;
            }
            if (may_start && !may_start())
            {
                done(SavedLoginStart::not_wanted);
                return;
            }
            self->start_credential_login(found->email, found->password);
            done(SavedLoginStart::started);
        },
        m_credential_store);
}

bool LoginPlugin::is_logging_in() const
{
    std::lock_guard lock(m_login_lock);
    return m_worker_busy;
}

bool LoginPlugin::shutdown(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(m_login_lock);
        m_worker.request_stop();
    }
    // Outside the lock: the worker takes it to hand back its field.
    return m_worker.wait(timeout);
}

void LoginPlugin::run_login_flow(const std::shared_ptr<WorkerLink> &link, Attempt &attempt)
{
    LoginOutcome outcome{LoginResult::refused, LOGIN_FAILED};
    {
        ScopedSecret secret(attempt.password.toStdString());
        bool credentials_saved = false;
        try
        {
            outcome = attempt_login(link, attempt, credentials_saved);
        }
        catch (const LoginInterrupted &error)
        {
            VLOG_ERROR(log(), "로그인 중 오류 발생: {}", describe_exception(error));
            outcome = {LoginResult::cancelled, LOGIN_ERROR + QString::fromUtf8(error.what())};
        }
        catch (const std::exception &error)
        {
            VLOG_ERROR(log(), "로그인 중 오류 발생: {}", describe_exception(error));
            outcome = {LoginResult::failed, LOGIN_ERROR + QString::fromUtf8(error.what())};
        }
        catch (...)
        {
            VLOG_ERROR(log(), "로그인 중 오류 발생: {}", describe_current_exception());
            outcome = {LoginResult::failed, LOGIN_ERROR + QStringLiteral("알 수 없는 오류")};
        }
        if (credentials_saved)
            secret.keep();
    }
    attempt.password.clear();

    link->with_plugin([&outcome](LoginPlugin &plugin) {
        emit plugin.login_status(outcome);
        std::lock_guard lock(plugin.m_login_lock);
        plugin.m_worker_busy = false;
    });
}

LoginOutcome LoginPlugin::attempt_login(const std::shared_ptr<WorkerLink> &link, const Attempt &attempt,
                                        bool &credentials_saved)
{
    const LoginTimings &timings = attempt.timings;
    const std::shared_ptr<webdriver::Session> driver = attempt.browser.get_driver();
    auto manager = std::make_shared<LoginManager>(driver, attempt.origin, timings.logout_wait);
    link->with_plugin([&manager](LoginPlugin &plugin) { plugin.set_login_manager(manager); });
    attempt.check_stop();
    BrowserLease lease(*driver, {});
    const ScopedTab tab(lease, LOGIN_TAB_SCRIPT);
    if (!tab.is_own())
        throw std::runtime_error("로그인 탭을 열 수 없습니다.");
    // The form's waits leave the browser to the other features between their checks.
    const LoginForm form(*driver, PollOptions{.lease = &lease, .stop = attempt.stop}, log());

    VLOG_INFO(log(), "로그인 페이지로 이동");
    driver->navigate(site::login_url(attempt.origin));
    if (const std::optional<QString> failure = submit_form(form, attempt, lease))
        return {LoginResult::failed, *failure};

    VLOG_INFO(log(), "로그인 완료 대기 중...");
    attempt.pause(timings.after_click, lease);

    if (!manager->is_logged_in())
    {
        VLOG_WARNING(log(), "로그인 실패 - 로그인 상태 확인되지 않음");
        return {LoginResult::refused, form.error_text().value_or(LOGIN_FAILED)};
    }

    VLOG_INFO(log(), "로그인 성공!");
    link->with_plugin([&attempt](LoginPlugin &plugin) { plugin.remember_email(attempt.email); });
    const QString message = keep_credentials(attempt, lease, credentials_saved);
    try
    {
        session_storage::save_session(*driver);
        VLOG_INFO(log(), "세션 저장 완료");
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "세션 저장 실패: {}", error.what());
    }
    return {LoginResult::succeeded, message};
}

std::optional<QString> LoginPlugin::submit_form(const LoginForm &form, const Attempt &attempt, BrowserLease &lease)
{
    const LoginTimings &timings = attempt.timings;
    VLOG_INFO(log(), "로그인 폼 로딩 대기 중...");
    bool container_found = true;
    try
    {
        form.wait_for_box(whole_seconds(timings.form_container));
    }
    catch (const page::WaitTimeoutError &)
    {
        VLOG_WARNING(log(), "로그인 폼 컨테이너를 찾지 못했습니다 (타임아웃)");
        container_found = false;
    }
    if (container_found)
        attempt.pause(timings.settle, lease);
    attempt.check_stop();

    VLOG_INFO(log(), "이메일 입력 중");
    std::optional<webdriver::Element> email_field;
    try
    {
        email_field = form.wait_for_email_field(whole_seconds(timings.field));
    }
    catch (const page::WaitTimeoutError &)
    {
        attempt.check_stop();
        VLOG_ERROR(log(), "이메일 입력 필드를 찾을 수 없습니다");
        return FORM_NOT_FOUND;
    }
    LoginForm::type_into(*email_field, attempt.email);
    attempt.check_stop();

    VLOG_INFO(log(), "비밀번호 입력 중");
    std::optional<webdriver::Element> password_field;
    try
    {
        password_field = form.wait_for_password_field(whole_seconds(timings.field));
    }
    catch (const page::WaitTimeoutError &)
    {
        attempt.check_stop();
        VLOG_ERROR(log(), "비밀번호 입력 필드를 찾을 수 없습니다");
        return FORM_NOT_FOUND;
    }
    LoginForm::type_into(*password_field, attempt.password);
    attempt.pause(timings.settle, lease);
    return press_login_button(form, attempt);
}

std::optional<QString> LoginPlugin::press_login_button(const LoginForm &form, const Attempt &attempt)
{
    VLOG_INFO(log(), "로그인 버튼 클릭");
    std::optional<webdriver::Element> button;
    try
    {
        button = form.wait_for_login_button(whole_seconds(attempt.timings.field));
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "로그인 버튼 클릭 실패: {}", error.what());
        return BUTTON_CLICK_FAILED + QString::fromUtf8(error.what());
    }
    attempt.check_stop();
    if (!button)
    {
        VLOG_ERROR(log(), "로그인 버튼을 찾을 수 없거나 클릭할 수 없습니다");
        return BUTTON_NOT_FOUND;
    }
    try
    {
        button->click();
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "로그인 버튼 클릭 실패: {}", error.what());
        return BUTTON_CLICK_FAILED + QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

QString LoginPlugin::keep_credentials(const Attempt &attempt, BrowserLease &lease, bool &credentials_saved)
{
    // The store may be showing the system's own keyring prompt and waiting for the seller: the
    // browser is free for the other features meanwhile.
    BrowserLease::Pause away(lease);
    std::optional<CredentialStoreError::Kind> failure;
    try
    {
        session_storage::save_credentials(attempt.email, attempt.password, attempt.credential_store);
        credentials_saved = true;
    }
    catch (const CredentialStoreError &error)
    {
        VLOG_WARNING(log(), "자격증명 저장 실패 - 자동 재로그인을 할 수 없습니다: {}", error.what());
        failure = error.kind();
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log(), "자격증명 저장 실패 - 자동 재로그인을 할 수 없습니다: {}", error.what());
    }
    // The site has logged the seller in: that stands, and only the kept password is missing.
    if (!credentials_saved)
        return LOGIN_SUCCEEDED + u' ' + credentials_not_kept(failure);
    return LOGIN_SUCCEEDED;
}

void LoginPlugin::perform_login_sync(const QString &email, const QString &password, const PollOptions &wait)
{
    const std::shared_ptr<webdriver::Session> driver = browser().get_driver();
    const std::shared_ptr<LoginManager> manager = bind_login_manager(driver);
    // Between the steps the caller's lease is given up, and its stop ends the login.
    const auto pause = [&wait](std::chrono::milliseconds duration) {
        if (!pause_unless_stopped(wait, duration))
            throw LoginInterrupted();
    };
    const LoginForm form(*driver, wait, log());
    driver->navigate(site::login_url(m_origin));
    try
    {
        form.wait_until_rendered(m_timings.render_seconds);
    }
    catch (const page::WaitTimeoutError &error)
    {
        VLOG_WARNING(log(), "로그인 페이지 렌더링 확인 타임아웃 - 폼 탐색으로 전환합니다: {}", error.what());
        form.wait_for_box(whole_seconds(m_timings.field));
    }

    // The password came from the credential store, which keeps it registered for the whole run.
    register_secret(password.toStdString());
    try
    {
        const int field_wait = whole_seconds(m_timings.field);
        LoginForm::type_into(form.wait_for_email_field(field_wait), email);
        pause(m_timings.sync_pause);
        LoginForm::type_into(form.wait_for_password_field(field_wait), password);
        pause(m_timings.sync_pause);
        const auto button = form.wait_for_login_button(field_wait);
        if (!button)
            throw page::WaitTimeoutError("로그인 버튼을 찾을 수 없거나 클릭할 수 없습니다");
        pause(m_timings.sync_pause);
        button->click();
        pause(m_timings.sync_pause);

        if (manager->is_logged_in())
            session_storage::save_session(*driver);
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "동기 로그인 실패: {}", error.what());
        throw;
    }
}

void LoginPlugin::logout()
{
    const std::shared_ptr<webdriver::Session> driver = browser().get_driver();
    const std::shared_ptr<LoginManager> manager = bind_login_manager(driver);
    try
    {
        // In a tab of its own: the current window may be a search's, a detail fetch's or the base
        // window, none of which is the logout's to navigate.
        BrowserLease lease(*driver, {});
        const ScopedTab tab(lease, LOGOUT_TAB_SCRIPT);
        if (!tab.is_own())
            throw std::runtime_error("로그아웃 탭을 열 수 없습니다.");
        if (!manager->logout(PollOptions{.lease = &lease}))
            throw LogoutTimeoutError(LOGOUT_NOT_COMPLETED);
        try
        {
            driver->delete_all_cookies();
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "쿠키 삭제 실패: {}", error.what());
        }
        session_storage::clear_session_cache();
        VLOG_INFO(log(), "로그아웃 완료");
    }
    catch (const LogoutTimeoutError &)
    {
        throw;
    }
    catch (const page::WaitTimeoutError &)
    {
        throw LogoutTimeoutError(LOGOUT_NOT_COMPLETED);
    }
    catch (const webdriver::TimeoutError &)
    {
        throw LogoutTimeoutError(LOGOUT_NOT_COMPLETED);
    }
    catch (const webdriver::WebDriverError &)
    {
        throw;
    }
    catch (const std::exception &error)
    {
        throw std::runtime_error(std::string("로그아웃 실패: ") + error.what());
    }
}

void LoginPlugin::refresh_driver() { bind_login_manager(browser().get_driver()); }

std::optional<QString> LoginPlugin::get_saved_email()
{
    {
        std::lock_guard lock(m_email_mutex);
        if (m_saved_email)
            return m_saved_email;
    }
    const auto credentials = session_storage::load_credentials(m_credential_store);
    if (!credentials)
        return std::nullopt;
    remember_email(credentials->email);
    return credentials->email;
}

void LoginPlugin::get_saved_email_async(QObject *context, std::function<void(std::optional<QString>)> done)
{
    {
        std::lock_guard lock(m_email_mutex);
        if (m_saved_email)
        {
            done(m_saved_email);
            return;
        }
    }
    session_storage::load_credentials_async(
        context,
        [self = QPointer<LoginPlugin>(this),
         done = std::move(done)](std::optional<session_storage::Credentials> found) {
            if (!found)
            {
                done(std::nullopt);
                return;
            }
            if (self)
                self->remember_email(found->email);
            done(found->email);
        },
        m_credential_store);
}

std::shared_ptr<LoginManager> LoginPlugin::login_manager() const
{
    std::lock_guard lock(m_manager_mutex);
    return m_login_manager;
}

void LoginPlugin::set_login_manager(std::shared_ptr<LoginManager> manager)
{
    std::lock_guard lock(m_manager_mutex);
    m_login_manager = std::move(manager);
}

void LoginPlugin::remember_email(const QString &email)
{
    std::lock_guard lock(m_email_mutex);
    m_saved_email = email;
}

std::shared_ptr<LoginManager> LoginPlugin::bind_login_manager(std::shared_ptr<webdriver::Session> driver)
{
    auto manager = std::make_shared<LoginManager>(std::move(driver), m_origin, m_timings.logout_wait);
    set_login_manager(manager);
    return manager;
}
} // namespace vorn
