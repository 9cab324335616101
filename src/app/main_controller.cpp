/*
 * Takes requests made on the interface thread, hands them to the login, search and macro plugins,
 * the queue and the browser, and turns what comes back into signals. Browser actions and detail
 * fetches run on two worker threads; each shares a link object with the controller, whose owner
 * pointer the destructor clears under a lock, so a late result finds nobody to call. Requests that
 * would disturb a run, a login or another browser action meet refusal checks first. shutdown()
 * depends on its order: cancel the schedule, stop the run, close the browser, then wait for the
 * workers.
 */
#include "app/main_controller.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/plugin_manager.h"
#include "app/run_report.h"
#include "app/search/search_plugin.h"
#include "app/unattended_run.h"
#include "browser/browser_manager.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/logger.h"
#include "site/product_detail_service.h"
#include "site/session_storage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

namespace vorn
{
namespace
{
const Logger &log()
{
    // Built on the first call. C++ lets only one thread initialise it, which matters because the
    // workers log through it as well as the interface thread.
    static const Logger logger = setup_logger("vorn.application.main_controller");
    return logger;
}

// How long the controller waits for a detail worker at shutdown and when it is destroyed. Quitting
// the browser makes the worker's blocked WebDriver calls fail at once, so it ends well inside this.
constexpr std::chrono::milliseconds DETAIL_WORKER_WAIT{1500};
// Beyond the stop's own wait for its worker: the stop marks the items and writes the report after it.
constexpr std::chrono::milliseconds MACRO_STOP_MARGIN{1500};
// Bounds the wait for a browser action both in shutdown() and in the destructor. Running out of it
// is logged, and the program's end goes on.
constexpr std::chrono::milliseconds BROWSER_ACTION_WAIT{1500};
constexpr std::chrono::milliseconds LOGIN_WORKER_WAIT{1500};
// A browser action's end reaches the window just before its thread is done; a new one waits for that.
constexpr std::chrono::milliseconds BROWSER_ACTION_REAP_WAIT{50};

// "이름 (260 x1) x1" from the request the window made.
QString queue_descriptor(const QueueRequest &request)
{
    QString descriptor = request.name.empty() ? QStringLiteral("제품") : QString::fromStdString(request.name);
    // A part with nothing to show is left out: name "A" with no sizes and a quantity of 3 reads "A
    // x3", and with a quantity of 0 just "A".
    if (const std::string size = request.size_summary(); !size.empty())
        descriptor += QStringLiteral(" (%1)").arg(QString::fromStdString(size));
    if (const int quantity = request.quantity(); quantity != 0)
        descriptor += QStringLiteral(" x%1").arg(quantity);
    return descriptor;
}
} // namespace

// Shared by the controller and the browser action's thread through a shared_ptr, so it lives until
// the last of them lets go. The thread posts its end only while owner is not null.
struct MainController::ActionLink
{
    // Held while the end is posted, so the controller cannot go away in the middle of it.
    std::mutex owner_lock;
    MainController *owner = nullptr;
};

// Has two locks because they guard different things for different lengths of time: the busy flag
// can still be read and tested while a payload is being emitted under owner_lock.
struct MainController::DetailLink
{
    // Held by the link and not by the controller, so a worker that outlives the controller still
    // has a gateway object to call.
    std::shared_ptr<ProductDetailGateway> gateway;

    // The detail lock: the busy flag of the worker.
    std::mutex lock;
    bool busy = false;

    // Held while a payload is emitted, so the controller cannot go away in the middle of it.
    std::mutex owner_lock;
    // Set in the constructor and nulled in the destructor. The worker must test it and use it
    // within one hold of owner_lock.
    MainController *owner = nullptr;
};

void MainController::get_saved_email_async(QObject *context, std::function<void(std::optional<QString>)> done)
{
    m_login_plugin.get_saved_email_async(context, std::move(done));
}

// A null gateway tells the other constructor to build a ProductDetailService on the plugin
// manager's browser.
MainController::MainController(PluginManager &plugin_manager, QObject *parent)
    : MainController(plugin_manager, nullptr, parent)
{}

// Sets up the links first, then the helpers that follow a run, then restores the queue, and
// connects the signals last. As the restore comes before the connection to QueueManager::changed,
// a change signalled by the restore itself is not passed on as queue_changed.
MainController::MainController(PluginManager &plugin_manager, std::shared_ptr<ProductDetailGateway> detail_gateway,
                               QObject *parent)
    : QObject(parent), m_plugin_manager(plugin_manager), m_browser(plugin_manager.browser()),
      m_login_plugin(plugin_manager.login()), m_search_plugin(plugin_manager.search()),
      m_macro_plugin(plugin_manager.macro()), m_queue_manager(plugin_manager.queue()),
      m_detail_link(std::make_shared<DetailLink>()), m_detail_worker(DETAIL_WORKER_WAIT),
      m_action_link(std::make_shared<ActionLink>()), m_browser_action_worker(BROWSER_ACTION_WAIT)
{
    // Written without the lock, as no worker has been started yet that could read it. The same
    // holds for the detail link below.
    m_action_link->owner = this;
    m_detail_link->gateway =
        detail_gateway ? std::move(detail_gateway) : std::make_shared<ProductDetailService>(plugin_manager.browser());
    m_detail_link->owner = this;
    m_unattended = std::make_unique<UnattendedRun>(m_macro_plugin, plugin_manager.config());
    // Passes on whether a timed run is waiting, so UnattendedRun learns of it without knowing the
    // schedule.
    connect(m_run_schedule, &RunSchedule::waiting_changed, m_unattended.get(), &UnattendedRun::set_schedule_waiting);
    // PhoneNotifier is given a reference to the UnattendedRun, so that one must be created first.
    // The members are declared in the same order, which destroys the notifier before the object it
    // refers to.
    m_phone = std::make_unique<PhoneNotifier>(m_macro_plugin, *m_unattended, plugin_manager.config());
    m_run_endings = std::make_unique<RunEndingLog>(m_macro_plugin, paths::LOG_DIR());

    // A queue that cannot be restored does not stop the controller from being built: the exception
    // is logged at debug level and the connections below are still made.
    try
    {
        const int restored = m_queue_manager.load_minimal();
        if (restored > 0)
        {
            const QueueSnapshot items = m_queue_manager.items();
            const auto unsettled =
                std::count_if(items.begin(), items.end(), [](const QueueItem &item) { return item.needs_check(); });
            QString message = QStringLiteral("이전 대기열 %1건 복원").arg(restored);
            if (unsettled > 0)
                message += QStringLiteral(" (확인 필요 %1건: 사이트에서 결제 여부를 확인한 뒤 정리하세요)")
                               .arg(QString::number(unsettled));
            emit log_message(message);
        }
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "대기열 복원 중 오류 무시: {}", error.what());
    }

    // The plugins emit from their workers; the handlers run here, on the interface thread.
    connect(&m_login_plugin, &LoginPlugin::login_status, this, &MainController::_on_login_status, Qt::QueuedConnection);
    connect(&m_search_plugin, &SearchPlugin::search_result, this, &MainController::_on_search_result,
            Qt::QueuedConnection);
    // Why a run ended stays in the message line: the end wipes the items' own notes.
    connect(
        &m_macro_plugin, &MacroPlugin::run_ended, this,
        [this](const RunEnd &end) {
            emit log_message(QStringLiteral("매크로 종료: %1").arg(UnattendedRun::run_end_body(end)));
        },
        Qt::QueuedConnection);
    connect(&m_macro_plugin, &MacroPlugin::macro_status_signal, this, &MainController::_on_macro_status,
            Qt::QueuedConnection);
    // Signal to signal, with no handler between. The default connection type passes a change
    // straight through when it is made on this object's thread and queues it when it comes from
    // another.
    connect(&m_queue_manager, &QueueManager::changed, this, &MainController::queue_changed);
    // A browser start that fetches a driver tells the seller how far it is; it calls from the starting
    // thread, and the signal crosses to the window queued.
    plugin_manager.browser().set_status_reporter([this](const QString &text) { emit log_message(text); });
}

// Cuts every way back to this object first and waits for the workers afterwards. In the other
// order a worker finishing during the wait could still deliver to a half-destroyed controller.
MainController::~MainController()
{
    // Waits for a text being delivered; none reaches this object afterwards.
    m_browser.set_status_reporter({});
    {
        // Blocks while a payload is being emitted. Once the lock is gained, later payloads see the
        // null owner and are dropped.
        const std::lock_guard lock(m_detail_link->owner_lock);
        m_detail_link->owner = nullptr;
    }
    {
        const std::lock_guard lock(m_action_link->owner_lock);
        m_action_link->owner = nullptr;
    }
    // A job that is still running holds the action link and references to the browser or the login
    // plugin, but no pointer to this controller.
    if (!m_browser_action_worker.stop_and_release(BROWSER_ACTION_WAIT))
        VLOG_WARNING(log(), "[MainController] Browser action still running at exit; leaving it to finish");
    // The worker holds only the link, which no longer leads here.
    if (!m_detail_worker.stop_and_release(DETAIL_WORKER_WAIT))
        VLOG_WARNING(log(), "[MainController] Detail worker still running at exit; leaving it to finish");
}

// ---- login ---------------------------------------------------------------------------------------------

void MainController::start_credential_login(const QString &email, const QString &password)
{
    // The run works in the session a login would replace; its own re-login takes care of a lapse.
    if (_macro_alive())
    {
        emit log_message(QStringLiteral("매크로 실행 중에는 로그인할 수 없습니다. 먼저 중단하세요."));
        return;
    }
    // Also refuses while a browser action's thread has not finished. The pending sign-in is given
    // up only after both refusals are passed, so a refused login leaves it in place.
    if (_refused_while_busy())
        return;
    // The seller's own login replaces the sign-in at start that may still be reading the store.
    m_saved_login_pending = false;
    // Covers only a failure to begin the login. How the login itself ended arrives later through
    // the plugin's login_status signal.
    try
    {
        m_login_plugin.start_credential_login(email, password);
    }
    catch (const std::exception &error)
    {
        emit log_message(QStringLiteral("로그인 중 오류: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Reads the configuration on each call and keeps no copy. The default is off, and a setting that
// cannot be read counts as off too, so an error there does not lead to a login nobody asked for.
bool MainController::auto_login_at_start() const
{
    try
    {
        return m_plugin_manager.config().get_boolean(STARTUP_SECTION, AUTO_LOGIN_KEY, false);
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log(), "시작 시 자동 로그인 설정을 읽을 수 없어 끈 것으로 봅니다: {}", error.what());
        return false;
    }
}

void MainController::set_auto_login_at_start(bool on)
{
    // Written as the words "yes" and "no", which auto_login_at_start() reads back with
    // get_boolean().
    const QString value = on ? QStringLiteral("yes") : QStringLiteral("no");
    if (const std::optional<QString> error =
            m_plugin_manager.config().save_choice(STARTUP_SECTION, AUTO_LOGIN_KEY, value))
        emit log_message(QStringLiteral("설정을 저장하지 못했습니다: %1").arg(*error));
}

// Gives the login plugin two callbacks: the first answers whether the sign-in is still wanted, the
// second is told how the attempt went. m_saved_login_pending links them with whatever the user
// does in the meantime.
void MainController::start_auto_login()
{
    if (!auto_login_at_start())
        return;
    VLOG_INFO(log(), "시작 시 자동 로그인: 저장된 로그인 정보를 읽습니다.");
    // Reading the store may wait on the keyring; a logout, a run or another login asked for meanwhile
    // wins over the sign-in that was pending.
    m_saved_login_pending = true;
    m_login_plugin.start_saved_login(
        this,
        [this] {
            // Looks at the state at the moment it is asked. A manual login or an accepted browser
            // action clears the pending flag, but start_macro() does not, so a run has to be
            // noticed through _macro_alive().
            return m_saved_login_pending && !_macro_alive() && !m_browser_action_running &&
                   !m_login_plugin.is_logging_in();
        },
        [this](LoginPlugin::SavedLoginStart outcome) {
            // Read before the flag is cleared, because it decides on a message below. If the user
            // logged in by hand during the read and the store turns out empty, the note about
            // missing login details is left out.
            const bool cancelled = !m_saved_login_pending;
            m_saved_login_pending = false;
            switch (outcome)
            {
            case LoginPlugin::SavedLoginStart::started:
                emit log_message(QStringLiteral("저장된 계정으로 자동 로그인 중..."));
                break;
            case LoginPlugin::SavedLoginStart::none_stored:
                if (!cancelled)
                    emit log_message(QStringLiteral("자동 로그인: 저장된 로그인 정보가 없습니다."));
                break;
            case LoginPlugin::SavedLoginStart::not_wanted:
                emit log_message(QStringLiteral("자동 로그인을 취소했습니다."));
                break;
            }
        });
}

void MainController::_on_login_status(const LoginOutcome &outcome) { _announce_login_state(outcome); }

// The one place where the login state changes: the plugin's outcomes and the end of each browser
// action both come through here. The fields are set before the signal, so a slot that asks
// is_logged_in() gets the new answer.
void MainController::_announce_login_state(const LoginOutcome &outcome)
{
    m_logged_in = outcome.logged_in();
    m_last_login_event = outcome;
    emit login_status_changed(outcome);
    VLOG_INFO(log(), "Login status changed: {}, Message: {}", m_logged_in ? "True" : "False",
              outcome.message.toStdString());
}

// Repeats the last outcome, for a listener that connected after it was announced. The signal
// reaches each connected listener again, and nothing is sent before the first outcome.
void MainController::replay_login_status()
{
    if (m_last_login_event)
        emit login_status_changed(*m_last_login_event);
}

bool MainController::_refused_during_run(const QString &message)
{
    // The empty message lets a caller skip this check: set_headless_mode() has already made it
    // with its own text and then passes {} to _start_browser_action().
    if (!m_macro_running || message.isEmpty())
        return false;
    emit log_message(message);
    return true;
}

// The job runs after this function has returned, so it takes the text by value and the plugin,
// which is not a local, by reference. The text serves as a log message and as the message of the
// logged-out state.
bool MainController::logout()
{
    const QString message = QStringLiteral("로그아웃되었습니다.");
    return _start_browser_action(QStringLiteral("매크로 실행 중에는 로그아웃할 수 없습니다. 먼저 중단하세요."),
                                 [&login = m_login_plugin, message] {
                                     BrowserActionEnd end;
                                     _web_logout(login, end);
                                     // Added after any error from the web logout, so the error is
                                     // read first. The action ends in the logged-out state either
                                     // way.
                                     end.messages << message;
                                     end.state_message = message;
                                     return end;
                                 });
}

// Works like logout() with one step before it: the session cache is cleared first, and a failure
// there is logged without keeping the web logout from running.
bool MainController::clear_session_and_logout()
{
    const QString message = QStringLiteral("세션 정보를 삭제하고 로그아웃했습니다.");
    return _start_browser_action(QStringLiteral("매크로 실행 중에는 세션 정보를 삭제할 수 없습니다. 먼저 중단하세요."),
                                 [&login = m_login_plugin, message] {
                                     try
                                     {
                                         session_storage::clear_session_cache();
                                     }
                                     catch (const std::exception &error)
                                     {
                                         VLOG_WARNING(log(), "세션 캐시 삭제 실패: {}", error.what());
                                     }
                                     BrowserActionEnd end;
                                     _web_logout(login, end);
                                     end.messages << message;
                                     end.state_message = message;
                                     return end;
                                 });
}

// Turns a failed web logout into a message and does not let it escape. An exception leaving the
// job would discard its result, and the window would get the logged-out state without any text.
void MainController::_web_logout(LoginPlugin &login, BrowserActionEnd &end)
{
    try
    {
        login.logout();
    }
    catch (const std::exception &error)
    {
        end.messages << QStringLiteral("웹 로그아웃 중 오류 발생: %1").arg(QString::fromUtf8(error.what()));
    }
    catch (...)
    {
        // For exceptions not derived from std::exception, which the catch in
        // _start_browser_action() does not cover.
        end.messages << QStringLiteral("웹 로그아웃 중 오류 발생: unknown error");
    }
}

// Stays true until _end_browser_action() has run on the interface thread, which is a little later
// than the moment the job returns.
bool MainController::is_browser_action_running() const { return m_browser_action_running; }

// While the flag is set the refusal comes at once, without waiting. With the flag down, the old
// thread gets up to 50 ms to finish; only if it is still alive after that is the request turned
// away.
bool MainController::_refused_while_busy()
{
    if (!m_browser_action_running && m_browser_action_worker.wait(BROWSER_ACTION_REAP_WAIT))
        return false;
    emit log_message(QStringLiteral("브라우저 작업이 진행 중입니다. 잠시 후 다시 시도하세요."));
    return true;
}

bool MainController::_refused_during_login()
{
    // A login gives the browser up while it writes the keyring and then writes the session files: a
    // logout or a run in that gap would be undone by it, or run on a session about to change.
    if (!m_login_plugin.is_logging_in())
        return false;
    emit log_message(QStringLiteral("로그인이 진행 중입니다. 로그인이 끝난 뒤 다시 시도하세요."));
    return true;
}

// Asks three sources because none is enough alone. m_macro_running follows a queued signal and
// lags behind, is_running() already knows of a run that has just begun, and is_stopping() covers a
// stop still at work.
bool MainController::_macro_alive() const
{
    return m_macro_running || m_macro_plugin.is_running() || m_macro_plugin.is_stopping();
}

// The common path of the browser actions. The refusals are tried in order and the first that
// applies gives the only message; then the job runs on the worker, and its result is posted to
// _end_browser_action() on the interface thread.
bool MainController::_start_browser_action(const QString &refusal_during_run, std::function<BrowserActionEnd()> job)
{
    if (_refused_during_run(refusal_during_run) || _refused_during_login() || _refused_while_busy())
        return false;
    // The seller's own browser action wins over a sign-in still reading the store at start.
    m_saved_login_pending = false;
    // Raised before the thread starts, so the action counts as running by the time this returns.
    // It is read and written on the interface thread alone and therefore needs no lock.
    m_browser_action_running = true;
    m_browser_action_worker.start("vorn-browser-action", [link = m_action_link, job = std::move(job)](std::stop_token) {
        BrowserActionEnd end;
        try
        {
            // If the job throws, end stays empty but is posted all the same. That lowers the
            // running flag and announces the logged-out state with an empty message.
            end = job();
        }
        catch (const std::exception &error)
        {
            // The jobs catch what the user hears of; this only keeps the window from waiting forever.
            VLOG_ERROR(log(), "[MainController] Browser action failed: {}", error.what());
        }
        const std::lock_guard lock(link->owner_lock);
        // The owner is also the context object of the queued call: Qt discards the call if the
        // controller is destroyed before it is delivered, so the raw pointer in the lambda is not
        // used after that.
        if (link->owner != nullptr)
            QMetaObject::invokeMethod(
                link->owner, [owner = link->owner, end = std::move(end)] { owner->_end_browser_action(end); },
                Qt::QueuedConnection);
    });
    return true;
}

void MainController::_end_browser_action(const BrowserActionEnd &end)
{
    // Lowered before the signals, so a listener that reacts to them can ask for the next action.
    // _refused_while_busy() then waits briefly for this action's thread.
    m_browser_action_running = false;
    for (const QString &message : end.messages)
        emit log_message(message);
    // Fits each browser action, since they either log out or replace the driver the login was made
    // in.
    _announce_login_state({LoginResult::logged_out, end.state_message});
}

// ---- search --------------------------------------------------------------------------------------------

void MainController::search_product(const QString &query) { m_search_plugin.search(query); }

// Passes a failed search on in the same signal as a good one, so a receiver has to look at error
// before it uses the items.
void MainController::_on_search_result(const vorn::SearchPayload &result)
{
    VLOG_DEBUG(log(), "검색 결과 수신: {}",
               result.error ? "['error']" : "['keyword', 'items', 'selected_index', 'has_more', 'total']");
    if (result.error)
        VLOG_ERROR(log(), "검색 결과 오류: {}", *result.error);
    else
        VLOG_DEBUG(log(), "검색 결과 {}건 수신", result.items.size());
    emit search_result_received(result);
}

// ---- product detail ------------------------------------------------------------------------------------

bool MainController::fetch_product_detail_async(const QString &product_id)
{
    // The trimmed id is used from here on, so " 123 " fetches "123". An id of blanks is turned
    // away before the busy flag is touched.
    const QString id = product_id.trimmed();
    if (id.isEmpty())
    {
        VLOG_WARNING(log(), "[MainController] Empty product_id provided to fetch_product_detail_async()");
        return false;
    }
    {
        // Tests and sets the flag within one hold of the lock, which the worker also takes to
        // clear it. The braces release the lock before the wait below; the old worker needs it to
        // finish its last step.
        const std::lock_guard lock(m_detail_link->lock);
        if (m_detail_link->busy)
        {
            VLOG_WARNING(log(),
                         "[MainController] Detail fetch already in progress, rejecting new request for product_id={}",
                         id.toStdString());
            return false;
        }
        // Raised here and not in the worker, so a second request is refused even before the new
        // thread has begun to run.
        m_detail_link->busy = true;
    }
    // The previous worker has cleared its flag and is only returning.
    m_detail_worker.wait();
    VLOG_INFO(log(), "[MainController] Starting async detail fetch for product_id={}", id.toStdString());
    // The thread gets its own copies of the link and the id and runs a static function, so nothing
    // in it refers to this controller directly.
    m_detail_worker.start("vorn-detail-" + id.toStdString(),
                          [link = m_detail_link, id](std::stop_token) { _run_detail_fetch(link, id); });
    return true;
}

bool MainController::is_fetching_detail() const
{
    const std::lock_guard lock(m_detail_link->lock);
    return m_detail_link->busy;
}

// Each way through ends in one payload, either found or failed, and then clears the busy flag.
// Without the final catch an unknown exception would skip both: the window would hear nothing, and
// later fetches would be refused.
void MainController::_run_detail_fetch(const std::shared_ptr<DetailLink> &link, const QString &product_id)
{
    const std::string id = product_id.toStdString();
    ProductDetailPayload payload;
    try
    {
        ProductDetailResult result = ProductDetailResult::from_domain(link->gateway->fetch_detail(product_id));
        VLOG_INFO(log(), "[MainController] Detail fetch successful: product_id={}, sizes={}, available={}", id,
                  result.sizes.size(), result.storage_sale_available ? "True" : "False");
        payload = ProductDetailPayload::found(std::move(result));
    }
    catch (const ProductDetailError &error)
    {
        VLOG_ERROR(log(), "[MainController] ProductDetailServiceError for product_id={}: {}\n{}", id, error.what(),
                   describe_exception(error));
        // The text of a ProductDetailError is shown as it is, while the other failures get a
        // prefix that marks them as unexpected.
        payload = ProductDetailPayload::failed(product_id, QString::fromUtf8(error.what()));
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "[MainController] Unexpected error in _run_detail_fetch for product_id={}: {}\n{}", id,
                   error.what(), describe_exception(error));
        payload = ProductDetailPayload::failed(
            product_id, QStringLiteral("예상치 못한 오류: %1").arg(QString::fromUtf8(error.what())));
    }
    catch (...)
    {
        VLOG_ERROR(log(), "[MainController] Unexpected error in _run_detail_fetch for product_id={}: {}\n{}", id,
                   "unknown error", describe_current_exception());
        payload = ProductDetailPayload::failed(product_id, QStringLiteral("예상치 못한 오류: unknown error"));
    }
    // Emitted while the flag is still up, so the payloads of two fetches cannot overlap. A new
    // fetch asked for before the flag falls is refused.
    _deliver_detail_payload(link, payload);
    const std::lock_guard lock(link->lock);
    link->busy = false;
}

void MainController::_deliver_detail_payload(const std::shared_ptr<DetailLink> &link,
                                             const ProductDetailPayload &payload)
{
    const QString &id = payload.product_id();
    VLOG_INFO(log(), "[MainController] Detail result for product_id={}: error={}, available={}, sizes={}",
              id.isEmpty() ? std::string("unknown") : id.toStdString(), payload.error ? "True" : "False",
              payload.detail.storage_sale_available ? "True" : "False", payload.detail.sizes.size());
    if (payload.error)
        VLOG_ERROR(log(), "[MainController] Detail fetch error: {}", payload.error->toStdString());

    // Kept through the emit, which runs on the worker's thread. The destructor needs the same lock
    // to clear owner, so it waits until the directly connected slots have returned.
    const std::lock_guard lock(link->owner_lock);
    if (link->owner)
        emit link->owner->detail_result_received(payload);
}

bool MainController::_wait_for_detail_worker(std::chrono::milliseconds limit) { return m_detail_worker.wait(limit); }

// ---- queue ---------------------------------------------------------------------------------------------

bool MainController::add_to_queue(const vorn::QueueRequest &request)
{
    VLOG_INFO(log(), "[MainController] add_to_queue() called with item keys: {}", request.field_names());
    try
    {
        m_queue_manager.add_item(request);
    }
    catch (const std::exception &error)
    {
        // The queue rejects quantities it cannot read; the user hears of it instead of the window.
        VLOG_ERROR(log(), "[MainController] add_to_queue() failed: {}", error.what());
        emit log_message(QStringLiteral("대기열 추가 실패: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    const int count = m_queue_manager.count();
    VLOG_INFO(log(), "[MainController] Item added to queue successfully, total queue size: {}", count);
    emit log_message(
        QStringLiteral("대기열에 '%1' 추가 (총 %2개)").arg(queue_descriptor(request), QString::number(count)));
    return true;
}

// Drops empty and repeated uids and keeps the order of first appearance: "a", "", "b", "a" becomes
// "a", "b".
void MainController::set_queue_run_filter(const std::optional<QStringList> &uids)
{
    std::optional<QStringList> filter;
    if (uids)
    {
        QStringList kept;
        for (const QString &uid : *uids)
            if (!uid.isEmpty() && !kept.contains(uid))
                kept.append(uid);
        // A list in which nothing is left counts as no filter, so a list holding only an empty uid
        // lets the whole queue run, not none of it.
        if (!kept.isEmpty())
            filter = kept;
    }
    // The ordered list is kept for queue_run_filter(); the plugin gets the same uids as a set, in
    // which order plays no part.
    m_queue_run_filter = filter;
    if (filter)
        m_macro_plugin.set_queue_run_filter(QSet<QString>(filter->begin(), filter->end()));
    else
        m_macro_plugin.set_queue_run_filter(std::nullopt);
}

// ---- macro ---------------------------------------------------------------------------------------------

bool MainController::start_macro()
{
    if (m_queue_manager.count() == 0)
    {
        emit log_message(QStringLiteral("대기열이 비어 있습니다. 먼저 상품을 추가하세요."));
        return false;
    }
    if (m_macro_running)
    {
        emit log_message(QStringLiteral("매크로가 이미 실행 중입니다."));
        return false;
    }
    // Both would change the browser session under the new run, so it has to wait until they are
    // over.
    if (_refused_during_login() || _refused_while_busy())
        return false;
    try
    {
        // This is a request only. m_macro_running turns true later, when the plugin's queued
        // status signal reaches _on_macro_status(), so a return of true means asked for and not
        // yet running.
        m_macro_plugin.start_macro_dialog();
    }
    catch (const std::exception &error)
    {
        emit log_message(QStringLiteral("매크로 시작 요청 중 오류: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    emit log_message(QStringLiteral("매크로 시작을 요청했습니다."));
    return true;
}

// Returns true once the plugin has accepted the request, which may be before the run has ended.
// The end shows when _on_macro_status() receives false.
bool MainController::stop_macro()
{
    if (!m_macro_running)
    {
        emit log_message(QStringLiteral("실행 중인 매크로가 없습니다."));
        return false;
    }
    try
    {
        m_macro_plugin.stop_macro();
    }
    catch (const std::exception &error)
    {
        emit log_message(QStringLiteral("매크로 중지 요청 중 오류: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    emit log_message(QStringLiteral("매크로 중지를 요청했습니다."));
    return true;
}

bool MainController::settle_payment_check(const QString &queue_uid, PaymentCheck verdict)
{
    // A worker still ending a stopped run may yet write the site's verdict.
    if (_macro_alive())
    {
        emit log_message(
            QStringLiteral("매크로 실행 중에는 확인 필요 항목을 정리할 수 없습니다. 중지한 뒤 정리하세요."));
        return false;
    }
    // The item is looked up in a snapshot by its uid, and the change goes back to the queue
    // manager by the same uid.
    const std::string uid = queue_uid.toStdString();
    const QueueSnapshot items = m_queue_manager.items();
    const auto found =
        std::find_if(items.begin(), items.end(), [&uid](const QueueItem &item) { return item.queue_uid() == uid; });
    // Catches an unknown uid as well as an item that has already been settled. A second verdict on
    // the same item therefore changes nothing and cannot count a success twice.
    if (found == items.end() || !found->needs_check())
    {
        emit log_message(QStringLiteral("확인 필요 항목이 아닙니다."));
        return false;
    }
    const bool paid = verdict == PaymentCheck::paid;
    // Paid sets the item to completed and adds 1 to its successes; not paid sets it to waiting and
    // adds 0, which makes it eligible for the next run. Both verdicts blank the last error and the
    // time the payment was sent.
    m_queue_manager.update(uid, {.status = paid ? QueueStatus::completed : QueueStatus::waiting,
                                 .success_delta = paid ? 1 : 0,
                                 .last_log = paid ? "판매자 확인: 완료" : "판매자 확인: 대기로 되돌림",
                                 .last_error = std::string(),
                                 .payment_sent_at = std::string(),
                                 .settles_payment = true});
    const QString name = QString::fromStdString(found->name());
    VLOG_INFO(log(), "[MainController] 확인 필요 항목 정리: {} ({})", found->product_id(), paid ? "완료" : "대기");
    emit log_message(paid
                         ? QStringLiteral("'%1' 항목을 완료로 표시했습니다.").arg(name)
                         : QStringLiteral("'%1' 항목을 대기로 되돌렸습니다. 다음 실행에서 다시 신청합니다.").arg(name));
    return true;
}

// The namespace has to be spelled out: inside the class the plain name finds this member, which
// hides the free function.
std::optional<QString> MainController::newest_run_report() const { return vorn::newest_run_report(paths::LOG_DIR()); }

void MainController::_on_macro_status(bool running)
{
    // Set before the signal goes out, so a slot that calls is_macro_running() sees the new state.
    m_macro_running = running;
    emit macro_status_changed(running);
    VLOG_INFO(log(), "매크로 상태 변경: {}", running ? "True" : "False");
    // A run filter lasts for one run. Unless a new one is set, the next run takes the whole queue,
    // and what the items showed about the finished run is cleared.
    if (!running)
    {
        set_queue_run_filter(std::nullopt);
        m_queue_manager.clear_runtime_feedback();
    }
}

// ---- browser -------------------------------------------------------------------------------------------

bool MainController::reset_browser()
{
    return _start_browser_action(
        QStringLiteral("매크로 실행 중에는 브라우저를 초기화할 수 없습니다. 먼저 중단하세요."),
        [&browser = m_browser, &login = m_login_plugin] {
            // The driver is replaced first and the login plugin refreshed after it. If only the
            // refresh fails, that is logged and the action still ends as a completed reset.
            browser.reset_driver();
            try
            {
                login.refresh_driver();
            }
            catch (const std::exception &error)
            {
                VLOG_ERROR(log(), "로그인 플러그인 드라이버 갱신 실패: {}", error.what());
            }
            return BrowserActionEnd{{}, QStringLiteral("브라우저를 재초기화했습니다. 다시 로그인하세요.")};
        });
}

bool MainController::set_headless_mode(bool headless)
{
    // The checks come before the preference is recorded, so a refused switch leaves the old mode
    // in force. _start_browser_action() repeats the two that apply without a run message.
    if (_refused_during_run(QStringLiteral("매크로 실행 중에는 브라우저 모드를 변경할 수 없습니다.")) ||
        _refused_during_login() || _refused_while_busy())
        return false;
    // Recorded before the worker starts, so the mode is already set when the job calls
    // reset_driver().
    m_browser.set_headless(headless);
    return _start_browser_action({}, [&browser = m_browser, &login = m_login_plugin, headless] {
        browser.reset_driver();
        try
        {
            login.refresh_driver();
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "로그인 플러그인 드라이버 갱신 실패: {}", error.what());
        }
        return BrowserActionEnd{{},
                                headless
                                    ? QStringLiteral("브라우저를 헤드리스 모드로 전환했습니다. 다시 로그인하세요.")
                                    : QStringLiteral("브라우저를 창 표시 모드로 전환했습니다. 다시 로그인하세요.")};
    });
}

bool MainController::get_headless_mode() const
{
    try
    {
        return m_plugin_manager.browser().is_headless();
    }
    catch (...)
    {
        // If the browser manager cannot be asked, the answer is headless, and no exception reaches
        // the caller.
        return true;
    }
}

// ---- shutdown ------------------------------------------------------------------------------------------

void MainController::shutdown()
{
    VLOG_INFO(log(), "VORN 종료 절차를 시작합니다.");
    // A run must not start while the program ends.
    m_run_schedule->cancel();
    // The plugin's own word too: a run started just now is not yet heard of here.
    if (m_macro_running || m_macro_plugin.is_running())
    {
        try
        {
            // Only asks for the stop. The wait for it comes further down, after the browser has
            // been closed, because a worker blocked in a browser call could otherwise use up the
            // whole limit.
            m_macro_plugin.stop_macro();
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log(), "매크로 종료 중 오류: {}", error.what());
        }
    }
    try
    {
        // If closing fails, the error is logged and the waits below still follow, each with its
        // own limit.
        m_plugin_manager.browser().close();
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log(), "브라우저 종료 중 오류: {}", error.what());
    }
    // The workers all meet the closed browser at about the same time, so these waits overlap rather
    // than add up. A logout or a reset under way ends.
    const bool action_ended = m_browser_action_worker.wait(BROWSER_ACTION_WAIT);
    if (!action_ended)
        VLOG_WARNING(log(), "[MainController] Browser action did not end within {} ms", BROWSER_ACTION_WAIT.count());
    // The stop marks the run's items "중단"; with the browser gone its worker ends at once.
    const auto stop_wait = m_macro_plugin.timings().stop_wait + MACRO_STOP_MARGIN;
    // The limit is the plugin's own stop wait plus the margin: if that wait were 3000 ms, this
    // would allow 4500 ms.
    const bool stop_ended = m_macro_plugin.wait_for_stop(stop_wait);
    if (!stop_ended)
        VLOG_WARNING(log(), "[MainController] Macro stop did not end within {} ms", stop_wait.count());
    // The event loop has ended: the run's end notification, queued by the stop, is delivered here.
    QCoreApplication::sendPostedEvents(m_unattended.get(), QEvent::MetaCall);
    // MetaCall is the event type that carries queued signals. Only those events, and only the ones
    // for these three objects, are delivered here; the wait for the stop has to come first, or its
    // notification might not be queued yet.
    QCoreApplication::sendPostedEvents(m_phone.get(), QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(m_run_endings.get(), QEvent::MetaCall);
    // The event loop ends next: a deferred queue save would never run.
    m_queue_manager.flush_pending_save();
    // With the browser gone a detail fetch fails at once; its thread object must not die running.
    const bool detail_ended = _wait_for_detail_worker(DETAIL_WORKER_WAIT);
    if (!detail_ended)
        VLOG_WARNING(log(), "[MainController] Detail worker did not end within {} ms", DETAIL_WORKER_WAIT.count());
    const bool login_ended = m_login_plugin.shutdown(LOGIN_WORKER_WAIT);
    if (!login_ended)
        VLOG_WARNING(log(), "[MainController] Login worker did not end within {} ms", LOGIN_WORKER_WAIT.count());
    // One wait that ran out is enough to set this. The plugin is asked once more because a stop
    // that ended in time does not prove that the run's worker has: all four results may be true
    // and the flag still be set.
    m_work_outlived_shutdown =
        !(action_ended && stop_ended && detail_ended && login_ended) || m_macro_plugin.is_running();
}
} // namespace vorn
