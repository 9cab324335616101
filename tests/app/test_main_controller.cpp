// The controller on the real plugins, a browser manager that can never start a browser, and a stand-in
// product page for the detail fetch.
#include "app/main_controller.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/plugin_manager.h"
#include "app/run_schedule.h"
#include "app/unattended_run.h"
#include "browser/browser_manager.h"
#include "domain/catalogue_gateways.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/sleep_inhibitor.h"
#include "site/product_detail_service.h"
#include "support/log_capture.h"
#include "support/offline_controller.h"
#include "support/recording_notifier.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// A test data column can only carry a type the meta-type system knows;
// add_to_queue_describes_the_item passes its variants this way. The macro specialises a Qt
// template and so has to stand outside every namespace.
Q_DECLARE_METATYPE(std::vector<vorn::QueueVariant>)

using vorn::Json;
using vorn::LoginOutcome;
using vorn::LoginResult;
using vorn::MainController;

namespace
{
const std::string LOGGER = "vorn.application.main_controller";

// A product page that answers only when the test lets it, and says on which thread it was asked.
// Records what the system's sleep lock was asked.
class RecordingInhibitor final : public vorn::SleepInhibitor
{
public:
    // The record is shared because the inhibitor itself is handed over to UnattendedRun: the test
    // keeps its own pointer to the calls and can read them without reaching the object.
    explicit RecordingInhibitor(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
    bool hold(const std::string &) override
    {
        // Answering true tells the caller that the lock was granted, so a release is expected
        // later.
        m_calls->push_back("hold");
        return true;
    }
    void release() override { m_calls->push_back("release"); }

private:
    std::shared_ptr<std::vector<std::string>> m_calls;
};

// fetch_detail runs on the controller's detail worker while the test thread calls open and
// thread_names, so the mutex guards the gate, the chosen answer and the list of names.
class HeldDetailGateway final : public vorn::ProductDetailGateway
{
public:
    enum class Answer
    {
        available,
        detail_error,
        other_error
    };

    vorn::ProductDetailInfo fetch_detail(const QString &product_id) override
    {
        std::unique_lock lock(m_mutex);
        // The name is noted before the wait, so a test can tell that the worker has arrived while
        // it is still held. That is what the QTRY checks on thread_names rely on.
        m_thread_names.append(QThread::currentThread()->objectName());
        // The wait gives the mutex up, or open and thread_names would block behind the held
        // worker. The predicate makes an open that came before the fetch count as well, as in
        // detail_failures_become_error_maps.
        m_released.wait(lock, [this] { return m_open; });
        switch (m_answer)
        {
        case Answer::detail_error:
            throw vorn::ProductDetailError("상품 페이지를 열 수 없습니다.");
        case Answer::other_error:
            throw std::runtime_error("boom");
        case Answer::available:
            break;
        }
        return vorn::ProductDetailInfo::create_available(
            product_id, {vorn::ProductSize(QStringLiteral("250")), vorn::ProductSize(QStringLiteral("260"))});
    }

    // The gate stays open once opened: later fetches on the same gateway go straight through with
    // the same answer.
    void open(Answer answer = Answer::available)
    {
        const std::lock_guard lock(m_mutex);
        m_answer = answer;
        m_open = true;
        m_released.notify_all();
    }

    QStringList thread_names()
    {
        const std::lock_guard lock(m_mutex);
        return m_thread_names;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    Answer m_answer = Answer::available;
    QStringList m_thread_names;
};

// Everything the controller stands on. The browser can never start, so every browser call fails.
using Wiring = vorn::test::OfflinePlugins;

// Takes the first argument of each recorded emission, the text of a log_message, in the order they
// were sent.
QStringList messages_of(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// The product id, size and quantity are the same for every item, so a test that needs two
// different products cannot use this helper twice.
vorn::QueueRequest queue_item(const char *name)
{
    return vorn::test::queue_request("1001", name, {{"260", 1, nullptr}});
}
// A browser whose start ends only when it is stopped, as a Chrome that hangs in its start.
vorn::BrowserSessionFactory start_that_waits_for_its_stop()
{
    return [](const std::vector<std::string> &, std::stop_token stop) -> std::shared_ptr<vorn::webdriver::Session> {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate is never true and nobody notifies, so only a stop request on the token
        // ends the wait. The mutex and the condition can be locals for the same reason: no other
        // thread needs them.
        never.wait(lock, stop, [] { return false; });
        // A session is never returned, so the caller sees a start that failed, whether the stop
        // came early or late.
        throw std::runtime_error("start stopped");
    };
}

// A browser start that takes its time whatever is asked of it, as a driver that hangs would.
vorn::BrowserSessionFactory start_that_ignores_its_stop(std::chrono::milliseconds lasting)
{
    // The stop token has no name because it is not looked at: the start lasts the full time given
    // and then fails, even when a stop was asked for in its first millisecond.
    return [lasting](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<vorn::webdriver::Session> {
        std::this_thread::sleep_for(lasting);
        throw std::runtime_error("start failed");
    };
}

// A session file as a login leaves it.
bool write_session_token(QFile &token)
{
    // The test class wipes the data folder before each test, so the session folder has to be made
    // again before a file can be opened in it.
    vorn::paths::ensure_directories();
    // "Bearer x" is 8 bytes; a shorter write counts as a failure, so a test does not go on with
    // half a token.
    if (!token.open(QIODevice::WriteOnly) || token.write("Bearer x") != 8)
        return false;
    token.close();
    return true;
}

} // namespace

class TestMainController final : public QObject
{
    Q_OBJECT

private slots:
    // Controllers restore the queue from the data folder when they are built. Without the wipe, an
    // item saved by one test would turn up in the next one's counts.
    void init() { vorn::test::wipe_data_folder(); }

    // The gate keeps the first worker inside its fetch while the test asks again, so the refusal
    // of the second request does not depend on timing.
    void detail_fetch_runs_one_worker_at_a_time()
    {
        Wiring wiring;
        const auto gateway = std::make_shared<HeldDetailGateway>();
        MainController controller(wiring.plugins, gateway);
        QSignalSpy details(&controller, &MainController::detail_result_received);

        // An id of spaces alone is refused before any worker is started, which is why
        // is_fetching_detail can be checked at once, without waiting.
        QVERIFY(!controller.fetch_product_detail_async(QStringLiteral("  ")));
        QVERIFY(!controller.is_fetching_detail());

        QVERIFY(controller.fetch_product_detail_async(QStringLiteral(" 1001 ")));
        // The id is trimmed before it is used: " 1001 " gives a worker named "vorn-detail-1001",
        // and the payload below carries "1001" as well.
        QTRY_COMPARE(gateway->thread_names(), QStringList{QStringLiteral("vorn-detail-1001")});
        QVERIFY(!controller.fetch_product_detail_async(QStringLiteral("1002")));

        gateway->open();
        QTRY_COMPARE(details.size(), 1);
        // The payload can arrive before the worker counts as finished. Asking for 1002 in between
        // would be refused, so the test waits for both.
        QTRY_VERIFY(!controller.is_fetching_detail());
        QCOMPARE(details.at(0).at(0).value<vorn::ProductDetailPayload>(),
                 vorn::ProductDetailPayload::found(
                     {QStringLiteral("1001"), {QStringLiteral("250"), QStringLiteral("260")}, true, std::nullopt}));

        // Once the payload is out, the next request gets a worker of its own.
        QVERIFY(controller.fetch_product_detail_async(QStringLiteral("1002")));
        QTRY_COMPARE(details.size(), 2);
        QCOMPARE(gateway->thread_names().last(), QStringLiteral("vorn-detail-1002"));
    }

    void detail_failures_become_error_maps_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("error");
        // A ProductDetailError is written for the seller and its text is passed on unchanged. Any
        // other exception gets the prefix for unexpected errors in front, so "boom" becomes "예상치
        // 못한 오류: boom".
        QTest::newRow("the service's own error")
            << int(HeldDetailGateway::Answer::detail_error) << QStringLiteral("상품 페이지를 열 수 없습니다.");
        QTest::newRow("anything else") << int(HeldDetailGateway::Answer::other_error)
                                       << QStringLiteral("예상치 못한 오류: boom");
    }

    void detail_failures_become_error_maps()
    {
        QFETCH(int, answer);
        QFETCH(QString, error);
        Wiring wiring;
        const auto gateway = std::make_shared<HeldDetailGateway>();
        // Opened before the fetch, so the worker does not wait and throws at once. The exception
        // has to be caught on that worker and come out as a payload, since one that leaves a
        // thread's function ends the process.
        gateway->open(HeldDetailGateway::Answer(answer));
        MainController controller(wiring.plugins, gateway);
        QSignalSpy details(&controller, &MainController::detail_result_received);

        QVERIFY(controller.fetch_product_detail_async(QStringLiteral("1001")));
        QTRY_COMPARE(details.size(), 1);
        QCOMPARE(details.at(0).at(0).value<vorn::ProductDetailPayload>(),
                 vorn::ProductDetailPayload::failed(QStringLiteral("1001"), error));
    }

    void a_controller_destroyed_during_a_fetch_emits_nothing_afterwards()
    {
        Wiring wiring;
        const auto gateway = std::make_shared<HeldDetailGateway>();
        auto controller = std::make_unique<MainController>(wiring.plugins, gateway);
        QVERIFY(controller->fetch_product_detail_async(QStringLiteral("1001")));
        // Destroying the controller before the worker has entered the fetch would test another
        // moment than the one meant here.
        QTRY_COMPARE(gateway->thread_names().size(), 1);
        // The worker is released while the destructor waits for it; its payload has no one to go to.
        std::thread release([gateway] {
            // The pause gives reset below time to get into the destructor. The gate needs a thread
            // of its own for this, as the test thread is blocked in the destructor until the
            // worker ends.
            QThread::msleep(50);
            gateway->open();
        });
        controller.reset();
        release.join();
    }

    void macro_requests_need_a_queue_and_a_run()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QSignalSpy messages(&controller, &MainController::log_message);
        QSignalSpy macro(&controller, &MainController::macro_status_changed);

        QVERIFY(!controller.start_macro());
        QVERIFY(!controller.stop_macro());
        QCOMPARE(messages_of(messages), QStringList({QStringLiteral("대기열이 비어 있습니다. 먼저 상품을 추가하세요."),
                                                     QStringLiteral("실행 중인 매크로가 없습니다.")}));
        // The plugin was never asked: it reports nothing and runs nothing.
        QTest::qWait(50);
        QCOMPARE(macro.size(), 0);
        QVERIFY(!wiring.plugins.macro().is_running());
    }

    // What the owner of the queue calls before the queue goes: a run and its stop write to it up to their
    // last step. A run held in a browser start that never ends is stopped, and both are over on return.
    void a_run_is_stopped_and_over_before_its_queue_goes()
    {
        vorn::test::OfflineController wiring(start_that_waits_for_its_stop());
        auto &macro = wiring.plugins.macro();
        wiring.controller->add_to_queue(queue_item("A"));
        QVERIFY(wiring.controller->start_macro());
        QVERIFY(macro.is_running());

        macro.stop_and_wait_for_end();
        QVERIFY(!macro.is_running());
        QVERIFY(!macro.is_stopping());
        QCOMPARE(wiring.controller->get_queue_manager().items().front().status(),
                 std::optional(vorn::QueueStatus::stopped));
    }

    void add_to_queue_describes_the_item_data()
    {
        using Variants = std::vector<vorn::QueueVariant>;
        // The message is built from the name, the sizes in brackets and the sum of their
        // quantities; the last number counts queue entries, not pairs. With 260 x1 and 270 x2 the
        // sum is 1 + 2, so "x3", and the queue still holds "1개".
        QTest::addColumn<QString>("name");
        QTest::addColumn<Variants>("variants");
        QTest::addColumn<QString>("message");
        QTest::newRow("size and quantity") << QStringLiteral("A") << Variants{{"260", 1, nullptr}}
                                           << QStringLiteral("대기열에 'A (260 x1) x1' 추가 (총 1개)");
        QTest::newRow("two sizes") << QStringLiteral("A") << Variants{{"260", 1, 1}, {"270", 2, 2}}
                                   << QStringLiteral("대기열에 'A (260 x1, 270 x2) x3' 추가 (총 1개)");
        QTest::newRow("name alone") << QStringLiteral("A") << Variants{}
                                    << QStringLiteral("대기열에 'A' 추가 (총 1개)");
        QTest::newRow("no name") << QString() << Variants{} << QStringLiteral("대기열에 '제품' 추가 (총 1개)");
        // A name and a size that look like QString::arg placeholders must come out as they are.
        // Chained arg calls would find the "%2" inside text already inserted and fill it with the
        // wrong value.
        QTest::newRow("placeholders in name and size") << QStringLiteral("%1 한정") << Variants{{"%2", 1, nullptr}}
                                                       << QStringLiteral("대기열에 '%1 한정 (%2 x1) x1' 추가 (총 1개)");
    }

    void add_to_queue_describes_the_item()
    {
        QFETCH(QString, name);
        QFETCH(std::vector<vorn::QueueVariant>, variants);
        QFETCH(QString, message);
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QSignalSpy messages(&controller, &MainController::log_message);
        QSignalSpy queue(&controller, &MainController::queue_changed);

        QVERIFY(controller.add_to_queue(vorn::test::queue_request("1", name.toStdString(), variants)));
        QCOMPARE(messages_of(messages), QStringList{message});
        QCOMPARE(controller.get_queue_manager().count(), 1);
        QCOMPARE(queue.size(), 1);
    }

    void run_filter_keeps_only_real_uids_data()
    {
        QTest::addColumn<std::optional<QStringList>>("given");
        QTest::addColumn<std::optional<QStringList>>("kept");
        const std::optional<QStringList> nothing;
        // A filter with no usable uid in it means no filter at all, not a filter that lets nothing
        // through: an empty list and a list of empty strings both end as nullopt. In a mixed list
        // only the empty members drop out and the order stays.
        QTest::newRow("nothing") << nothing << nothing;
        QTest::newRow("empty list") << std::optional<QStringList>(QStringList()) << nothing;
        QTest::newRow("only empty members") << std::optional<QStringList>(QStringList{QString(), QString()}) << nothing;
        QTest::newRow("members") << std::optional<QStringList>(
                                        QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")})
                                 << std::optional<QStringList>(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }

    void run_filter_keeps_only_real_uids()
    {
        QFETCH(std::optional<QStringList>, given);
        QFETCH(std::optional<QStringList>, kept);
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        // An older filter is in place first, so the rows that expect nothing show that it is
        // cleared and not merely that none was ever set.
        controller.set_queue_run_filter(QStringList{QStringLiteral("old")});
        controller.set_queue_run_filter(given);
        QCOMPARE(controller.queue_run_filter(), kept);
    }

    void the_end_of_a_run_clears_the_filter_and_the_run_notes()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        controller.add_to_queue(queue_item("A"));
        vorn::QueueManager &queue = controller.get_queue_manager();
        queue.update(queue.items().at(0).queue_uid(), {.last_toast = "잠시 후 다시 시도해주세요."});
        controller.set_queue_run_filter(QStringList{QStringLiteral("selected-uid")});
        QSignalSpy macro(&controller, &MainController::macro_status_changed);

        // The plugin reports from its worker; the controller takes it on its own thread.
        auto &plugin = wiring.plugins.macro();
        std::thread worker([&plugin] { emit plugin.macro_status_signal(true); });
        worker.join();
        QTRY_VERIFY(controller.is_macro_running());
        QCOMPARE(controller.queue_run_filter(),
                 std::optional<QStringList>(QStringList{QStringLiteral("selected-uid")}));

        std::thread ending([&plugin] { emit plugin.macro_status_signal(false); });
        ending.join();
        QTRY_VERIFY(!controller.is_macro_running());
        QCOMPARE(macro.size(), 2);
        QCOMPARE(macro.at(1).at(0).toBool(), false);
        QCOMPARE(controller.queue_run_filter(), std::nullopt);
        const Json item = controller.get_queue_manager().items().at(0);
        QCOMPARE(QString::fromStdString(item.value("last_toast", Json()).dump()), QStringLiteral(R"("")"));
    }

    void a_failed_web_logout_still_logs_out()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QSignalSpy messages(&controller, &MainController::log_message);
        QSignalSpy login(&controller, &MainController::login_status_changed);

        controller.replay_login_status();
        QCOMPARE(login.size(), 0);

        QVERIFY(controller.logout());
        QVERIFY(controller.is_browser_action_running());
        QTRY_COMPARE(login.size(), 1);
        QVERIFY(!controller.is_browser_action_running());
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages.at(0).at(0).toString().startsWith(QStringLiteral("웹 로그아웃 중 오류 발생: ")),
                 qPrintable(messages.at(0).at(0).toString()));
        QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("로그아웃되었습니다."));
        QCOMPARE(login.size(), 1);
        QCOMPARE(login.at(0).at(0).value<LoginOutcome>(),
                 (LoginOutcome{LoginResult::logged_out, QStringLiteral("로그아웃되었습니다.")}));

        controller.replay_login_status();
        QCOMPARE(login.size(), 2);
        QCOMPARE(login.at(1).at(0).value<LoginOutcome>(), login.at(0).at(0).value<LoginOutcome>());
    }

    void clearing_the_session_deletes_its_files_and_logs_out()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QFile token(vorn::paths::SESSION_DIR() + QStringLiteral("/token.txt"));
        QVERIFY(write_session_token(token));
        QSignalSpy login(&controller, &MainController::login_status_changed);

        QVERIFY(controller.clear_session_and_logout());
        QTRY_COMPARE(login.size(), 1);
        QVERIFY(!token.exists());
        QCOMPARE(login.at(0).at(0).value<LoginOutcome>(),
                 (LoginOutcome{LoginResult::logged_out, QStringLiteral("세션 정보를 삭제하고 로그아웃했습니다.")}));
    }

    void login_states_arrive_on_the_interface_thread()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QThread *handler_thread = nullptr;
        connect(
            &controller, &MainController::login_status_changed, &controller,
            [&handler_thread] { handler_thread = QThread::currentThread(); }, Qt::DirectConnection);

        auto &login = wiring.plugins.login();
        std::thread worker([&login] {
            emit login.login_status({LoginResult::succeeded, QStringLiteral("로그인 성공")});
        });
        worker.join();
        QTRY_VERIFY(controller.is_logged_in());
        QCOMPARE(handler_thread, QThread::currentThread());
    }

    void browser_changes_announce_a_logged_out_state_data()
    {
        QTest::addColumn<int>("change"); // 0 reset, 1 headless, 2 windowed
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("headless");
        // A reset keeps the mode as it was, and with the environment variable unset that is
        // headless. The other two rows ask for a mode of their own.
        QTest::newRow("reset") << 0 << QStringLiteral("브라우저를 재초기화했습니다. 다시 로그인하세요.") << true;
        QTest::newRow("headless") << 1 << QStringLiteral("브라우저를 헤드리스 모드로 전환했습니다. 다시 로그인하세요.")
                                  << true;
        QTest::newRow("windowed") << 2 << QStringLiteral("브라우저를 창 표시 모드로 전환했습니다. 다시 로그인하세요.")
                                  << false;
    }

    void browser_changes_announce_a_logged_out_state()
    {
        QFETCH(int, change);
        QFETCH(QString, message);
        QFETCH(bool, headless);
        qunsetenv("KREAM_HEADLESS");
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QSignalSpy login(&controller, &MainController::login_status_changed);

        if (change == 0)
            QVERIFY(controller.reset_browser());
        else
            QVERIFY(controller.set_headless_mode(change == 1));
        QTRY_COMPARE(login.size(), 1);
        QCOMPARE(login.at(0).at(0).value<LoginOutcome>(), (LoginOutcome{LoginResult::logged_out, message}));
        QCOMPARE(controller.get_headless_mode(), headless);
        qunsetenv("KREAM_HEADLESS");
    }

    void actions_that_would_disturb_a_run_are_refused_while_it_works_data()
    {
        QTest::addColumn<int>("action"); // 0 logout, 1 session clear, 2 browser reset, 3 mode switch
        QTest::addColumn<QString>("refusal");
        QTest::newRow("logout") << 0 << QStringLiteral("매크로 실행 중에는 로그아웃할 수 없습니다. 먼저 중단하세요.");
        QTest::newRow("session clear") << 1
                                       << QStringLiteral(
                                              "매크로 실행 중에는 세션 정보를 삭제할 수 없습니다. 먼저 중단하세요.");
        QTest::newRow("browser reset") << 2
                                       << QStringLiteral(
                                              "매크로 실행 중에는 브라우저를 초기화할 수 없습니다. 먼저 중단하세요.");
        QTest::newRow("browser mode") << 3 << QStringLiteral("매크로 실행 중에는 브라우저 모드를 변경할 수 없습니다.");
    }

    // Each of them would send a run's tab to another page or take away the session it works in.
    void actions_that_would_disturb_a_run_are_refused_while_it_works()
    {
        QFETCH(int, action);
        QFETCH(QString, refusal);
        qunsetenv("KREAM_HEADLESS");
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QFile token(vorn::paths::SESSION_DIR() + QStringLiteral("/token.txt"));
        QVERIFY(write_session_token(token));
        const bool headless = controller.get_headless_mode();

        auto &plugin = wiring.plugins.macro();
        std::thread worker([&plugin] { emit plugin.macro_status_signal(true); });
        worker.join();
        QTRY_VERIFY(controller.is_macro_running());

        const auto act = [&] {
            switch (action)
            {
            case 0:
                return controller.logout();
            case 1:
                return controller.clear_session_and_logout();
            case 2:
                return controller.reset_browser();
            default:
                return controller.set_headless_mode(!headless);
            }
        };
        QSignalSpy messages(&controller, &MainController::log_message);
        QSignalSpy login(&controller, &MainController::login_status_changed);
        QVERIFY(!act());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), refusal);
        QCOMPARE(login.size(), 0);
        QVERIFY(token.exists());
        QCOMPARE(controller.get_headless_mode(), headless);

        // Once the run has ended the same action goes through.
        std::thread ending([&plugin] { emit plugin.macro_status_signal(false); });
        ending.join();
        QTRY_VERIFY(!controller.is_macro_running());
        QVERIFY(act());
        QTRY_COMPARE(login.size(), 1);
        QVERIFY(!login.at(0).at(0).value<LoginOutcome>().logged_in());
        token.remove();
        qunsetenv("KREAM_HEADLESS");
    }

    // Asleep at the set time, the machine would start nothing: a waiting schedule holds the lock a run
    // holds, unless the seller turned keeping awake off.
    void a_waiting_schedule_keeps_the_machine_awake()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        auto calls = std::make_shared<std::vector<std::string>>();
        // The recording lock takes the place of the system's, so the test never touches real power
        // management. No notifier is handed in, as this test looks at the lock alone.
        controller.unattended_run().set_services(std::make_unique<RecordingInhibitor>(calls), nullptr);
        vorn::RunSchedule &schedule = controller.get_run_schedule();

        // An hour ahead, so the schedule is still waiting when it is cancelled and no run starts
        // in the middle of the test.
        schedule.schedule(QTime::currentTime().addSecs(3600));
        QCOMPARE(*calls, (std::vector<std::string>{"hold"}));
        schedule.cancel();
        QCOMPARE(*calls, (std::vector<std::string>{"hold", "release"}));

        controller.unattended_run().set_keep_awake(false);
        schedule.schedule(QTime::currentTime().addSecs(3600));
        // With keeping awake turned off, a new schedule asks for no lock: the record stays at the
        // two calls of the first one.
        QCOMPARE(calls->size(), std::size_t(2));
        schedule.cancel();
    }

    void shutdown_writes_a_waiting_queue_save()
    {
        Wiring wiring;
        MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
        controller.add_to_queue(queue_item("A"));
        // The queue is not written at the moment of the change but a little later. This check
        // makes sure the save is still outstanding, so that the file found after shutdown was
        // written by shutdown.
        QVERIFY(!QFile::exists(vorn::paths::QUEUE_STATE_FILE()));

        const auto capture = vorn::test::LogCapture::attach(LOGGER);
        controller.shutdown();
        QVERIFY(QFile::exists(vorn::paths::QUEUE_STATE_FILE()));
        QCOMPARE(capture->count("info VORN 종료 절차를 시작합니다."), 1L);

        // The next controller restores it.
        MainController next(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QCOMPARE(next.get_queue_manager().count(), 1);
    }

    // The seller settles an item whose payment was left unread, after checking the site; the verdict
    // is what the next start restores.
    void an_unsettled_payment_is_settled_by_the_seller_data()
    {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("successes");
        // Paid turns the item to done and counts one success; not paid puts it back to waiting
        // with none, so that a later run can take it up again.
        QTest::newRow("paid") << int(MainController::PaymentCheck::paid) << QStringLiteral("완료") << 1;
        QTest::newRow("not paid") << int(MainController::PaymentCheck::not_paid) << QStringLiteral("대기") << 0;
    }

    void an_unsettled_payment_is_settled_by_the_seller()
    {
        QFETCH(int, verdict);
        QFETCH(QString, status);
        QFETCH(int, successes);
        QFile file(vorn::paths::QUEUE_STATE_FILE());
        vorn::paths::ensure_directories();
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written before the controller is built, because the queue is read at construction. Only
        // uid-b waits for a verdict; uid-a is an ordinary waiting item and serves as the one to be
        // refused.
        file.write(R"({"version": 1, "items": [
            {"id": "A", "name": "덩크", "queue_uid": "uid-a", "status": "대기"},
            {"id": "B", "name": "조던", "queue_uid": "uid-b", "status": "확인 필요", "last_error": "결제 응답 없음",
             "payment_sent_at": "2026-12-18T09:00:03+09:00"}]})");
        file.close();
        Wiring wiring;
        auto controller = std::make_unique<MainController>(wiring.plugins, std::make_shared<HeldDetailGateway>());
        QSignalSpy messages(controller.get(), &MainController::log_message);

        // A verdict on an item that is not waiting for one is refused with a message, even though
        // the uid exists. Accepting it would mark uid-a as paid without any payment.
        QVERIFY(!controller->settle_payment_check(QStringLiteral("uid-a"), MainController::PaymentCheck::paid));
        QCOMPARE(messages.takeLast().at(0).toString(), QStringLiteral("확인 필요 항목이 아닙니다."));
        QVERIFY(controller->settle_payment_check(QStringLiteral("uid-b"),
                                                 static_cast<MainController::PaymentCheck>(verdict)));
        // Shutdown writes the verdict to the file before the second controller reads it, so the
        // checks below see what was saved and not what was still in memory.
        controller->shutdown();
        controller.reset();

        MainController next(wiring.plugins, std::make_shared<HeldDetailGateway>());
        const vorn::QueueItem settled = next.get_queue_manager().items().at(1);
        QCOMPARE(QString::fromStdString(settled.status_text()), status);
        QCOMPARE(settled.success_count(), std::int64_t(successes));
        // Either verdict also clears the time of the payment, and the neighbour uid-a comes
        // through unchanged.
        QCOMPARE(settled.payment_sent_at(), std::string());
        QCOMPARE(QString::fromStdString(next.get_queue_manager().items().at(0).status_text()), QStringLiteral("대기"));
    }

    // A run ended by the program's end, even one started a moment before (its start not yet heard by
    // the controller), ends in the record: its items read "중단" in the queue file, its report is
    // written and the seller is told, before the process leaves.
    void a_run_ended_by_the_program_end_is_recorded()
    {
        vorn::test::OfflineController wiring(start_that_ignores_its_stop(std::chrono::seconds(3)));
        auto &macro = wiring.plugins.macro();
        auto notices = std::make_shared<QStringList>();
        wiring.controller->unattended_run().set_services(nullptr,
                                                         std::make_unique<vorn::test::RecordingNotifier>(notices));
        wiring.controller->add_to_queue(queue_item("A"));
        QVERIFY(wiring.controller->start_macro());
        QVERIFY(macro.is_running());

        wiring.controller->shutdown();
        QFile file(vorn::paths::QUEUE_STATE_FILE());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(Json::parse(file.readAll().toStdString())["items"][0].value("status", std::string()),
                 std::string("중단"));
        QVERIFY(wiring.controller->newest_run_report().has_value());
        QCOMPARE(notices->size(), qsizetype(1));
        QVERIFY(notices->front().startsWith(QStringLiteral("VORN 매크로 중단 | ")));
        QTRY_VERIFY_WITH_TIMEOUT(!macro.is_running(), 10000);
    }

    // Why a run ended stays in the message line after the end has wiped the items' notes.
    void a_run_end_says_why_in_the_message_line()
    {
        vorn::test::OfflineController wiring; // the browser cannot start: the run ends at once
        QSignalSpy messages(wiring.controller.get(), &MainController::log_message);
        wiring.controller->add_to_queue(queue_item("A"));
        QVERIFY(wiring.controller->start_macro());
        // The one item was never bought, so it counts as left: 0 done, 1 remaining.
        QTRY_VERIFY(messages_of(messages).contains(
            QStringLiteral("매크로 종료: 오류로 중단했습니다. 완료 0건, 남은 항목 1건")));
    }

    void a_run_end_is_told_as_it_was_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<int>("needs_check");
        QTest::addColumn<QString>("body");
        using Reason = vorn::RunEnd::Reason;
        QTest::newRow("whole queue done") << int(Reason::all_done) << false << 0
                                          << QStringLiteral("모든 항목을 처리했습니다. 완료 2건, 남은 항목 0건");
        // Items outside the pick still wait: not "모든 항목".
        QTest::newRow("selection done") << int(Reason::all_done) << true << 0
                                        << QStringLiteral("선택한 항목을 모두 처리했습니다. 완료 2건, 남은 항목 3건");
        // The part about payments to check appears only when there are some; the two rows above
        // have 0 and their text goes without it.
        QTest::newRow("payments to check")
            << int(Reason::stopped) << false << 1
            << QStringLiteral("사용자가 중단했습니다. 완료 2건, 확인 필요 1건, 남은 항목 3건");
    }

    void a_run_end_is_told_as_it_was()
    {
        QFETCH(int, reason);
        QFETCH(bool, selection);
        QFETCH(int, needs_check);
        QFETCH(QString, body);
        vorn::RunEnd end;
        end.reason = static_cast<vorn::RunEnd::Reason>(reason);
        end.done = 2;
        // The condition covers the whole "or": 3 items are left for a selection or for any reason
        // other than all_done, and 0 otherwise. The first row gives 0, the selection row 3 and the
        // stopped row 3, which matches the numbers in their texts.
        end.pending = selection || reason != int(vorn::RunEnd::Reason::all_done) ? 3 : 0;
        end.needs_check = needs_check;
        end.selection = selection;
        QCOMPARE(vorn::UnattendedRun::run_end_body(end), body);
    }

    // A detail fetch stuck past the browser's end still uses what start-up destroys after the
    // controller: shutdown says so, so that the process ends instead of freeing it under the worker.
    void shutdown_tells_of_work_that_outlived_its_waits()
    {
        Wiring wiring;
        {
            // The counter-case comes first, in a block of its own: a controller with no work under
            // way must not report any, or every exit would be taken for a stuck one.
            MainController controller(wiring.plugins, std::make_shared<HeldDetailGateway>());
            controller.shutdown();
            QVERIFY(!controller.work_outlived_shutdown());
        }

        const auto gateway = std::make_shared<HeldDetailGateway>();
        MainController controller(wiring.plugins, gateway);
        QVERIFY(controller.fetch_product_detail_async(QStringLiteral("1001")));
        // The worker has to be inside the held fetch before shutdown begins, so that it is certain
        // to outlast the wait.
        QTRY_COMPARE(gateway->thread_names().size(), 1);
        const auto capture = vorn::test::LogCapture::attach(LOGGER);
        QElapsedTimer timer;
        timer.start();
        controller.shutdown();
        // The wait for the detail worker is limited to 1500 ms, as the warning below says, and the
        // whole shutdown has to stay under 3 s even though the worker never answers.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(controller.work_outlived_shutdown());
        QCOMPARE(capture->count("warning [MainController] Detail worker did not end within 1500 ms"), 1L);
        // Lets the worker finish and waits for it, so that the controller and the wiring are not
        // destroyed while it still uses them.
        gateway->open();
        QTRY_VERIFY(!controller.is_fetching_detail());
    }
};

QTEST_GUILESS_MAIN(TestMainController)
#include "test_main_controller.moc"
