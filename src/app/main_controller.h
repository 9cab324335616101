#pragma once

#include "app/history/run_endings.h"
#include "app/login/login_outcome.h"
#include "app/phone/phone_notifier.h"
#include "app/queue_manager.h"
#include "app/run_schedule.h"
#include "domain/json.h"
#include "domain/product_detail.h"
#include "domain/queue_request.h"
#include "domain/search.h"
#include "platform/worker_thread.h"

#include <QObject>

#include <QString>
#include <QStringList>
#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace vorn
{
class BrowserManager;
class LoginPlugin;
class MacroPlugin;
class PluginManager;
class ProductDetailGateway;
class SearchPlugin;
class UnattendedRun;

// Stands between the main window and everything behind it: the window calls these operations and
// listens only to the six signals; the controller calls the plugins, the product detail service and
// the queue, and turns their results and failures into signals and short Korean messages.
//
// Lives on the interface thread; every operation is called there. The plugins' signals arrive queued
// on this object's thread. The product detail fetch runs on an owned worker "vorn-detail-{id}", one
// at a time, and emits detail_result_received from that thread.
class MainController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainController)

public:
    // Works with the plugins and the queue `plugin_manager` was built with.
    explicit MainController(PluginManager &plugin_manager, QObject *parent = nullptr);
    // `detail_gateway` fetches product details instead of a ProductDetailService on the browser.
    MainController(PluginManager &plugin_manager, std::shared_ptr<ProductDetailGateway> detail_gateway,
                   QObject *parent = nullptr);
    // Waits a short while for a running detail worker; one that is still running then is left to
    // finish without this controller.
    ~MainController() override;

    void start_credential_login(const QString &email, const QString &password);
    // The address of the last successful login, read off the interface thread; `done` runs on
    // `context`'s thread unless `context` is gone by then.
    void get_saved_email_async(QObject *context, std::function<void(std::optional<QString>)> done);
    void replay_login_status();
    // "도구 › 시작 시 자동 로그인", off unless the seller turned it on; kept in settings.ini.
    bool auto_login_at_start() const;
    void set_auto_login_at_start(bool on);
    // Start-up calls this once the event loop runs. With the option on and a login in the credential
    // store, logs in with it as the login popup does, in the login's own tab; the outcome arrives as
    // login_status_changed. With the option off it does nothing at all.
    void start_auto_login();
    // The browser actions: logout, session clear, browser reset and the mode switch. Each is refused
    // while a macro runs (it would drop the session the run works in) and while another browser
    // action is under way: false, with the reason as a log_message. Accepted, it returns true at once
    // and works on a thread of its own ("vorn-browser-action"), in a tab of its own where it needs the
    // page; its end comes back as log_messages and a logged-out login_status_changed, after
    // is_browser_action_running() has turned false.
    bool logout();
    bool clear_session_and_logout();
    bool is_browser_action_running() const;

    void search_product(const QString &query);
    // False when the id is blank or a fetch is still running; the payload arrives through
    // detail_result_received.
    bool fetch_product_detail_async(const QString &product_id);

    // False when the queue refused the item; the reason goes out as a log_message either way.
    bool add_to_queue(const vorn::QueueRequest &request);
    QueueManager &get_queue_manager() { return m_queue_manager; }
    PluginManager &get_plugin_manager() { return m_plugin_manager; }
    void set_queue_run_filter(const std::optional<QStringList> &uids);
    // The filter now in force (nothing: every item runs).
    std::optional<QStringList> queue_run_filter() const { return m_queue_run_filter; }

    bool start_macro();
    bool stop_macro();
    // The seller's verdict on an item that reads "확인 필요", after checking the site: paid (the item
    // reads "완료") or not paid (back to "대기", and the next run applies again). Refused, with the
    // reason as a log_message, during a run and for an item that does not need checking.
    enum class PaymentCheck
    {
        paid,
        not_paid,
    };
    bool settle_payment_check(const QString &queue_uid, PaymentCheck verdict);
    bool is_macro_running() const { return m_macro_running; }
    bool is_logged_in() const { return m_logged_in; }
    // The whole-queue run set for a time of day; the window starts the run when it is due. Dropped at
    // shutdown, never kept.
    RunSchedule &get_run_schedule() { return *m_run_schedule; }
    // The latest macro run report in the logs folder, or nothing before the first run.
    std::optional<QString> newest_run_report() const;

    bool reset_browser();
    // Records the preference at once; the browser restarts in the background.
    bool set_headless_mode(bool headless);
    bool get_headless_mode() const;

    // Stops a running macro, quits the browser and writes a queue save that is still waiting.
    void shutdown();
    // Whether a worker using the browser or a plugin (a login, a detail fetch, a browser action, the
    // macro or its stop) was still running when shutdown's waits ran out. What it uses is destroyed
    // next, so the process must then end without destroying anything.
    bool work_outlived_shutdown() const { return m_work_outlived_shutdown; }

    // Whether a detail worker is fetching now.
    bool is_fetching_detail() const;

    // The machine kept awake during a run and the desktop notifications, with their switches. Does
    // nothing until start-up gives it the system's services.
    UnattendedRun &unattended_run() { return *m_unattended; }
    // The run's news on the seller's phone, and its "알림 설정". Sends nothing until start-up gives it
    // the credential store and the channel.
    PhoneNotifier &phone_notifier() { return *m_phone; }

signals:
    void login_status_changed(const vorn::LoginOutcome &outcome);
    void search_result_received(const vorn::SearchPayload &result);
    void log_message(const QString &message);
    void macro_status_changed(bool running);
    void queue_changed(const vorn::QueueSnapshot &items);
    void detail_result_received(const vorn::ProductDetailPayload &payload);

private:
    struct DetailLink;
    struct ActionLink;
    // What a browser action leaves for the interface thread.
    struct BrowserActionEnd
    {
        QStringList messages;
        QString state_message;
    };

    void _on_login_status(const vorn::LoginOutcome &outcome);
    void _on_search_result(const vorn::SearchPayload &result);
    void _on_macro_status(bool running);
    void _announce_login_state(const vorn::LoginOutcome &outcome);
    // An empty message: not refused for a run.
    bool _refused_during_run(const QString &message);
    bool _refused_while_busy();
    bool _refused_during_login();
    // A run, or the worker or stop of one, is still alive.
    bool _macro_alive() const;
    bool _start_browser_action(const QString &refusal_during_run, std::function<BrowserActionEnd()> job);
    void _end_browser_action(const BrowserActionEnd &end);
    static void _web_logout(LoginPlugin &login, BrowserActionEnd &end);
    static void _run_detail_fetch(const std::shared_ptr<DetailLink> &link, const QString &product_id);
    static void _deliver_detail_payload(const std::shared_ptr<DetailLink> &link, const ProductDetailPayload &payload);
    bool _wait_for_detail_worker(std::chrono::milliseconds limit);

    PluginManager &m_plugin_manager;
    // Kept apart from the plugin manager, which start-up may destroy before this controller.
    BrowserManager &m_browser;
    LoginPlugin &m_login_plugin;
    SearchPlugin &m_search_plugin;
    MacroPlugin &m_macro_plugin;
    QueueManager &m_queue_manager;

    bool m_logged_in = false;
    // The sign-in at start is reading the store; cleared by whatever the seller asks of the browser.
    bool m_saved_login_pending = false;
    bool m_macro_running = false;
    std::optional<LoginOutcome> m_last_login_event;
    std::optional<QStringList> m_queue_run_filter;
    RunSchedule *const m_run_schedule = new RunSchedule({}, RunSchedule::DEFAULT_TICK, this);

    // Shared with the detail worker, so that a worker outliving the controller finds it gone; holds the
    // detail lock and the worker's busy flag.
    std::shared_ptr<DetailLink> m_detail_link;
    // Touched on the interface thread only; started again once the previous job has finished.
    WorkerThread m_detail_worker;

    std::shared_ptr<ActionLink> m_action_link;
    bool m_browser_action_running = false;
    WorkerThread m_browser_action_worker;
    bool m_work_outlived_shutdown = false;
    std::unique_ptr<UnattendedRun> m_unattended;
    std::unique_ptr<PhoneNotifier> m_phone;
    std::unique_ptr<RunEndingLog> m_run_endings;
};
} // namespace vorn
