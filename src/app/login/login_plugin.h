#pragma once

#include "app/login/login_outcome.h"
#include "app/login/relogin.h"
#include "app/plugin_base.h"
#include "browser/poll.h"
#include "platform/worker_thread.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorn::webdriver
{
class Session;
}

namespace vorn
{
class BrowserLease;
class BrowserManager;
class CredentialStore;
class IniConfig;
class LoginForm;
class LoginManager;
class PluginManager;

// The waits of the login flows. The defaults are the product's; tests shorten them.
struct LoginTimings
{
    std::chrono::seconds form_container{15};       // the login form's container after opening the page
    std::chrono::seconds field{10};                // each input field, the login button, the fallback container
    std::chrono::milliseconds settle{1000};        // after the container shows, and after typing
    std::chrono::milliseconds after_click{2000};   // before judging the login after the click
    std::chrono::milliseconds sync_pause{2000};    // between the steps of the blocking login
    double render_seconds = 20.0;                  // the blocking login's wait for the rendered form
    std::chrono::milliseconds logout_wait{5000};   // for the site to land on home after logout
    std::chrono::milliseconds shutdown_wait{5000}; // the destructor's wait for a running login
};

// The site did not confirm the logout in time.
class LogoutTimeoutError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Logs the seller in to the marketplace with e-mail and password in the shared browser, reports the
// outcome through login_status, keeps the session files and the credentials, and logs out.
//
// The interactive login runs on a worker thread of its own ("vorn-login-worker"), one at a time, in
// a browser tab of its own under the browser lease; login_status is emitted exactly once per
// attempt, from that thread. The password is typed into the
// page and handed to the credential store, and otherwise neither logged nor kept; the e-mail is not
// logged.
class LoginPlugin final : public PluginBase, public Relogin
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPlugin)

public:
    // `credential_store` null means the system's store; a given one must outlive the plugin.
    LoginPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                LoginTimings timings = {}, CredentialStore *credential_store = nullptr);
    // Waits up to the timings' shutdown wait for a running login; one that is still running then is
    // left to finish on its own, without this plugin.
    ~LoginPlugin() override;

    // Starts the interactive login and returns at once. A request while one runs is dropped.
    void start_credential_login(const QString &email, const QString &password);
    enum class SavedLoginStart
    {
        started,
        none_stored,
        not_wanted, // `may_start` said no once the credentials were read
    };
    // start_credential_login with the stored credentials, read off the calling thread (which runs an
    // event loop). Once they are read, `may_start` is asked on the calling thread (a logout may have
    // come meanwhile); `done` runs there too, unless `context` is gone by then.
    void start_saved_login(QObject *context, std::function<bool()> may_start,
                           std::function<void(SavedLoginStart)> done);
    // The macro's re-login (see Relogin), in the caller's tab under the caller's lease; emits nothing.
    void perform_login_sync(const QString &email, const QString &password, const PollOptions &wait = {}) override;
    // In a tab of its own under the browser lease, blocking: call it off the interface thread.
    // Throws LogoutTimeoutError when the site did not log out (cookies and session files stay),
    // WebDriver errors unchanged, std::runtime_error for other failures.
    void logout();
    void refresh_driver();
    // The e-mail of the last successful login, else the stored one; nothing when none is stored.
    std::optional<QString> get_saved_email();
    // get_saved_email for the interface thread, where the system store cannot be read blocking:
    // `done` runs on the calling thread (which runs an event loop) unless `context` is gone by then.
    void get_saved_email_async(QObject *context, std::function<void(std::optional<QString>)> done);

    // Whether an interactive login is running now.
    bool is_logging_in() const;
    // Asks a running login to stop at its next step and waits up to `timeout` for it; true when no
    // login runs any more. A login stopped this way reports a cancelled outcome, "로그인 오류: ...".
    bool shutdown(std::chrono::milliseconds timeout);

    // The login manager bound by the most recent login, logout or driver refresh, or null.
    std::shared_ptr<LoginManager> login_manager() const;

signals:
    void login_status(const vorn::LoginOutcome &outcome);

private:
    struct WorkerLink;
    struct Attempt;

    static void run_login_flow(const std::shared_ptr<WorkerLink> &link, Attempt &attempt);
    // One pass through the login page; `credentials_saved` tells whether the store now holds them.
    static LoginOutcome attempt_login(const std::shared_ptr<WorkerLink> &link, const Attempt &attempt,
                                      bool &credentials_saved);
    // Waits for the form, types the login in and presses the button; the failure's message, or nothing.
    static std::optional<QString> submit_form(const LoginForm &form, const Attempt &attempt, BrowserLease &lease);
    static std::optional<QString> press_login_button(const LoginForm &form, const Attempt &attempt);
    // Hands the login that took to the credential store; the message the seller reads.
    static QString keep_credentials(const Attempt &attempt, BrowserLease &lease, bool &credentials_saved);
    void set_login_manager(std::shared_ptr<LoginManager> manager);
    void remember_email(const QString &email);
    std::shared_ptr<LoginManager> bind_login_manager(std::shared_ptr<webdriver::Session> driver);

    const LoginTimings m_timings;
    CredentialStore &m_credential_store;
    const std::string m_origin;

    mutable std::mutex m_manager_mutex;
    std::shared_ptr<LoginManager> m_login_manager;

    mutable std::mutex m_email_mutex;
    std::optional<QString> m_saved_email;

    // Guards the worker fields only.
    mutable std::mutex m_login_lock;
    bool m_worker_busy = false;
    std::shared_ptr<WorkerLink> m_link;
    WorkerThread m_worker;
};
} // namespace vorn
