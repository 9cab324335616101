#include "app/macro/macro_plugin.h"
#include "app/queue_manager.h"
#include "app/run_report.h"
#include "app/unattended_run.h"
#include "browser/browser_lease.h"
#include "browser/webdriver_client.h"
#include "domain/queue_item.h"
#include "platform/app_paths.h"
#include "site/site.h"
#include "support/driver_downloads.h"
#include "support/json_compare.h"
#include "support/log_capture.h"
#include "support/process_tree.h"
#include "support/recording_notifier.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/stall_meter.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <optional>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
const QString PASSWORD = QStringLiteral("Pw-macro-only-4410");
// The log captures attach by these names. Under a changed logger name they would stay empty, and
// the waits on log lines would run out.
const std::string MACRO_LOGGER = "vorn.presentation.plugins.macro.macro_plugin.Plugin";
const std::string LOGIN_LOGGER = "vorn.presentation.plugins.login.login_plugin";
// Longer than the stop wait: the stop ends after the worker or after that wait.
constexpr std::chrono::milliseconds STOP_END_WAIT{10000};
// The longest the interface thread may go without its event loop while a stop happens.
constexpr qint64 STALL_BOUND_MS = 50 * test::HANG_BOUND_SCALE;
// Shorter than the stop wait (2 s), which ends the stop whether or not the worker has gone.
constexpr int WORKER_GONE_MS = 1500;

// The refusal used where a run should carry on by itself: the item waits out its cooldown and is
// tried again.
const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
// Brings on the cooldown set by workflow.long_retry_wait. With that at 600.0 the log reads "슬롯 쿨다운
// 대기: 600초", which lets a case hold a run still in one known wait.
const std::string NETWORK_TOAST = "인터넷 연결이 불안정합니다. 잠시 후 다시 시도해주세요.";

// What the size dialog puts into the queue: 240 x 2 by label, the third row x 1 by its position only.
QueueRequest queue_item(const std::string &id, const std::string &name)
{
    // Each size is a label, a quantity and a row number counted from 1. The second one has no
    // label, so only its row can identify it.
    return test::queue_request(id, name, {{"240", 2, 2}, {"", 1, 3}});
}

// The form's rows are 230, 240 and 250. The unlabelled request for row 3 therefore lands on 250,
// and 230 stays at 0.
const Json EXPECTED_QUANTITIES = Json{{"230", 0}, {"240", 2}, {"250", 1}};

// Builds the line the macro logs when it opens an item's tab, with the level in front as the
// capture keeps it. For "3001", 1, 2 it ends in "(제품 ID: 3001, 1/2)".
std::string opening_line(const std::string &id, int position, int count)
{
    return "info 🎯 큐 아이템 처리 중... (제품 ID: " + id + ", " + std::to_string(position) + "/" +
           std::to_string(count) + ")";
}

// Gives file names without their folder, so callers join them with LOG_DIR before reading.
QStringList run_reports()
{
    return QDir(paths::LOG_DIR()).entryList({QStringLiteral("run_report_*.csv")}, QDir::Files);
}

// The records of a report as a spreadsheet reads them: RFC 4180 fields after the byte order mark.
std::vector<QStringList> read_report(const QString &path)
{
    // An unreadable file or one without the byte order mark gives an empty result, which the
    // callers' check of the record count then turns into a failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return {};
    const QString text = QString::fromUtf8(bytes.mid(3));
    // Starts with one empty record so that back() is valid for the first field.
    std::vector<QStringList> records(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text.at(i);
        // A doubled quote inside a quoted field stands for one quote, and must be tested before
        // the single quote that opens or closes a field. For example, "a""b",c gives the two
        // fields a"b and c.
        if (quoted && c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"')
            field += text.at(++i);
        else if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u',')
            records.back() << std::exchange(field, QString());
        else if (!quoted && c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
        {
            // A line end outside quotes closes the field and the record. Inside quotes, commas and
            // line ends fall through to the last branch and stay part of the text.
            records.back() << std::exchange(field, QString());
            records.emplace_back();
            // Steps over the line feed, which belongs to the same line end.
            ++i;
        }
        else
            field += c;
    }
    // The last line end has opened one more, empty record. A file that ended without a line end
    // would lose its last row here and fail the callers' count.
    records.pop_back(); // after the last CRLF
    return records;
}

} // namespace

class TestMacroPlugin final : public QObject
{
    Q_OBJECT

private:
    // Holds the browser, marketplace, store, controller and plugins that the cases share.
    test::ShopPlugins m_shop;
    // Attached once for all cases and cleared by init(), so its lines belong to the current case,
    // or to the part since a case last cleared it.
    std::shared_ptr<test::LogCapture> m_log;
    std::shared_ptr<test::LogCapture> m_login_log;
    // The window a case started from. Cases that need it set it themselves after logging in;
    // otherwise it still holds an earlier case's handle.
    std::string m_base;
    // A case started its browser its own way; the next one gets the program's again.
    bool m_own_browser = false;

    // Asked from m_shop on each call, because build() and drop_plugins() replace what it refers
    // to. A reference must not be kept across them.
    MacroPlugin &macro() { return m_shop.macro(); }
    QueueManager &queue() { return m_shop.queue(); }
    std::shared_ptr<webdriver::Session> driver() { return m_shop.driver(); }

    bool log_has(const std::string &line) { return m_log->count(line) > 0; }

    // Read from the queue after an item is added, since run filters and report rows go by this id.
    // An index out of range throws.
    std::string uid_at(int index) { return queue().items().at(static_cast<std::size_t>(index)).queue_uid(); }
    std::string status_at(int index) { return queue().items().at(static_cast<std::size_t>(index)).status_text(); }

    // Logs in through the controller, as the program does, which also leaves the credentials in
    // the store for a later re-login.
    void log_in()
    {
        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(m_shop.controller().is_logged_in(), 30000);
    }

    // The window this test started from, alone.
    std::vector<std::string> windows()
    {
        // The worker may be driving the browser at this moment, so the handles are read under a
        // lease of their own, released on return.
        BrowserLease lease(*driver(), {});
        return driver()->window_handles();
    }

    // The controller's flag may fall later than the plugin's, so both are waited for. QTRY_VERIFY
    // keeps the event loop going, through which the controller's handling of the end can run.
    void wait_for_run_end()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!macro().is_running(), 60000);
        QTRY_VERIFY(!m_shop.controller().is_macro_running());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        QCOMPARE(site::SITE_ORIGIN(), m_shop.market().origin());
        m_log = test::LogCapture::attach(MACRO_LOGGER);
        m_login_log = test::LogCapture::attach(LOGIN_LOGGER);
    }

    // Rebuilds the case's world in order: the marketplace is reset before it gets its account and
    // products, and the logs are cleared after build(), so that nothing logged while building
    // remains.
    void init()
    {
        m_shop.market().reset();
        m_shop.market().set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        m_shop.market().set_catalogue(
            Json::array({test::shop_product("3001", "덩크 로우 블랙"), test::shop_product("3002", "에어 포스 1"),
                         test::shop_product("3003", "조던 1 하이")}));
        // How long the site shows a refusal, in milliseconds.
        m_shop.market().set_toast_duration(800);
        m_shop.build();
        m_log->clear();
        m_login_log->clear();
        // Cases expect an exact number of reports, so those of earlier cases have to go first.
        for (const QString &report : run_reports())
            QVERIFY(QDir(paths::LOG_DIR()).remove(report));
    }

    void cleanup()
    {
        // A case that failed halfway may leave its run going. It is stopped before the plugins it
        // works with are dropped.
        m_shop.stop_running_macro();
        m_shop.drop_plugins();
        // Reads the flag and clears it in one step, so the program's own browser is put back once
        // and not after every later case.
        if (std::exchange(m_own_browser, false))
            m_shop.use_browser();
        // Each case starts from one window of its own.
        m_shop.close_other_windows();
    }

    void cleanupTestCase() { m_shop.stop(); }

    void refused_starts_leave_no_worker()
    {
        QSignalSpy status(&macro(), &MacroPlugin::macro_status_signal);
        macro().start_macro_dialog(); // empty queue
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), false);
        QVERIFY(!macro().is_running());

        MacroPlugin orphan(QStringLiteral("macro"), m_shop.browser(), m_shop.config(), nullptr, nullptr, nullptr,
                           test::local_shop_macro_timings());
        QSignalSpy orphan_status(&orphan, &MacroPlugin::macro_status_signal);
        orphan.start_macro_dialog(); // no queue to work through
        QCOMPARE(orphan_status.count(), 1);
        QCOMPARE(orphan_status.at(0).at(0).toBool(), false);
        QVERIFY(!orphan.is_running());
        QVERIFY(!m_shop.browser().has_driver() || windows().size() == 1);
    }

    void two_items_complete_in_queue_order()
    {
        log_in();
        m_base = driver()->current_window_handle();
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        QSignalSpy status(&m_shop.controller(), &MainController::macro_status_changed);

        QVERIFY(m_shop.controller().start_macro());
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toBool(), true);
        wait_for_run_end();
        QCOMPARE(status.last().at(0).toBool(), false);

        // Both tabs were opened, in queue order, before the first turn.
        const long first = m_log->index_of(opening_line("3001", 1, 2));
        const long second = m_log->index_of(opening_line("3002", 2, 2));
        const long first_turn = m_log->index_of("탭 전환 완료");
        QVERIFY(first >= 0 && second > first && first_turn > second);

        const Json items = queue().items();
        QCOMPARE(items.size(), std::size_t(2));
        for (const Json &item : items)
        {
            QCOMPARE(item["status"].get<std::string>(), std::string(STATUS_COMPLETED));
            QCOMPARE(item["success_count"].get<int>(), 1);
        }
        QVERIFY(windows() == std::vector<std::string>{m_base});
        QCOMPARE(driver()->current_window_handle(), m_base);

        const Json received = m_shop.market().received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}, {"3002", 1}}));
        VORN_COMPARE_JSON(received["quantities"]["3001"], EXPECTED_QUANTITIES);
        VORN_COMPARE_JSON(received["quantities"]["3002"], EXPECTED_QUANTITIES);
        for (const Json &confirmation : received["confirmations"])
            VORN_COMPARE_JSON(confirmation["quantities"], EXPECTED_QUANTITIES);

        // The run that ended by itself reported both items once.
        QTRY_VERIFY(!macro().is_running());
        const QStringList reports = run_reports();
        QCOMPARE(reports.size(), qsizetype(1));
        const std::vector<QStringList> records = read_report(QDir(paths::LOG_DIR()).filePath(reports.front()));
        QCOMPARE(records.size(), std::size_t(3));
        for (std::size_t row = 1; row < records.size(); ++row)
        {
            QCOMPARE(records[row].size(), qsizetype(9));
            QCOMPARE(records[row].mid(3, 3), QStringList({QStringLiteral("1"), QStringLiteral("0"), QString()}));
            QCOMPARE(records[row][7], QStringLiteral("완료"));
            QCOMPARE(records[row][8], QString::fromStdString(uid_at(static_cast<int>(row) - 1)));
        }
    }

    void filter_of_completed_items_ends_at_once()
    {
        const QueueRequest done = queue_item("3001", "덩크 로우 블랙");
        m_shop.controller().get_queue_manager().add_item(test::completed_item(done));
        m_shop.controller().get_queue_manager().add_item(test::completed_item(done));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1")); // pending, but outside the filter
        m_shop.controller().set_queue_run_filter(
            QStringList{QString::fromStdString(uid_at(0)), QString::fromStdString(uid_at(1))});
        const std::size_t windows_before = windows().size();

        QVERIFY(m_shop.controller().start_macro());
        wait_for_run_end();

        QVERIFY(log_has("info 실행 가능한 대기열 항목이 없어 매크로를 즉시 종료합니다."));
        QVERIFY(!m_log->contains("🎯"));
        QCOMPARE(windows().size(), windows_before);
        QCOMPARE(status_at(2), std::string(STATUS_WAITING));
        VORN_COMPARE_JSON(m_shop.market().received()["continue_presses"], Json::object());
    }

    void stop_wakes_the_worker_and_ends_the_run_data()
    {
        // The two long waits of a worker: after a refusal and after a success. A stop must wake it
        // from both.
        QTest::addColumn<bool>("in_success_cooldown");
        QTest::newRow("slot cooldown of a refusal") << false;
        QTest::newRow("success cooldown") << true;
    }

    void stop_wakes_the_worker_and_ends_the_run()
    {
        QFETCH(bool, in_success_cooldown);
        MacroTimings timings = test::local_shop_macro_timings();
        // Waits far longer than any test; the stop must cut them short. The stop waits for the worker
        // as long as the program's own stop does (2 s), so a worker found gone after it woke from its
        // 600-s wait: a run that slept on would still be running.
        timings.workflow.long_retry_wait = 600.0;
        timings.success_cooldown = in_success_cooldown ? 600s : 300ms;
        timings.stop_wait = MacroTimings{}.stop_wait;
        m_shop.build(timings);
        log_in();
        m_base = driver()->current_window_handle();
        if (!in_success_cooldown)
            m_shop.market().set_toasts("3001", {NETWORK_TOAST});

        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        m_shop.controller().get_queue_manager().add_item(test::completed_item(queue_item("3003", "조던 1 하이"), 1));
        m_shop.controller().set_queue_run_filter(QStringList{QString::fromStdString(uid_at(0))});

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY(m_shop.controller().is_macro_running());
        if (in_success_cooldown)
            QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 보관 신청 완료, 600.0초 쿨다운 대기"), 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(log_has("debug 상품 3001 - 슬롯 쿨다운 대기: 600초"), 30000);

        // The stop is only asked for on the interface thread; closing the tabs and marking the items
        // happen on the stop's own thread.
        QElapsedTimer stop_call;
        stop_call.start();
        QVERIFY(m_shop.controller().stop_macro());
        QVERIFY2(stop_call.elapsed() < 50, qPrintable(QString::number(stop_call.elapsed())));
        QVERIFY(macro().wait_for_stop(STOP_END_WAIT));
        QVERIFY(!macro().is_running());

        // The stop's end state, before the controller wipes the notes on the run's end.
        const Json items = queue().items();
        QCOMPARE(items[0]["status"].get<std::string>(),
                 std::string(in_success_cooldown ? STATUS_COMPLETED : STATUS_STOPPED));
        QCOMPARE(items[1]["status"].get<std::string>(), std::string(STATUS_STOPPED));
        QVERIFY(items[1]["last_log"].get<std::string>().ends_with("] 사용자 중단"));
        QCOMPARE(items[2]["status"].get<std::string>(), std::string(STATUS_COMPLETED));
        QCOMPARE(items[2]["success_count"].get<int>(), 1);
        QVERIFY(windows() == std::vector<std::string>{m_base});
        QTRY_VERIFY(!m_shop.controller().is_macro_running());

        // Nothing of the stopped worker comes after the stop.
        const auto lines_after_stop = m_log->lines().size();
        QTest::qWait(300);
        QCOMPARE(m_log->lines().size(), lines_after_stop);
        QCOMPARE(queue().items()[1].status_text(), std::string(STATUS_STOPPED));

        // The next start is a real run: the stopped items are taken again.
        m_log->clear();
        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY(m_shop.controller().is_macro_running());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("(제품 ID: 3002,"), 30000);
        QVERIFY(m_shop.controller().stop_macro());
        QVERIFY(macro().wait_for_stop(STOP_END_WAIT));
        QVERIFY(!macro().is_running());
        QVERIFY(windows() == std::vector<std::string>{m_base});
    }

    // The report keeps what the run's end wipes from the queue, and a stop that ends the run while
    // the worker still winds down gives one report, not two.
    void a_stopped_run_leaves_one_report()
    {
        log_in();
        // Two refusals and then success, so this item ends with three attempts and two failures.
        m_shop.market().set_toasts("3001", {CATEGORY_TOAST, NETWORK_TOAST});
        // Far more refusals than the run has time for, so this item is still unfinished when the
        // stop comes.
        m_shop.market().set_toasts("3002", std::vector<std::string>(50, CATEGORY_TOAST));
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        m_shop.controller().add_to_queue(queue_item("3003", "조던 1 하이")); // outside the run: no row
        m_shop.controller().set_queue_run_filter(
            QStringList{QString::fromStdString(uid_at(0)), QString::fromStdString(uid_at(1))});

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(status_at(0) == STATUS_COMPLETED, 60000);
        QVERIFY(m_shop.controller().stop_macro());
        QVERIFY(macro().wait_for_stop(STOP_END_WAIT));
        // Taken before wait_for_run_end() lets the event loop run, in which the controller resets
        // the counters. The report is compared with this copy further down.
        const Json second_before_wipe = queue().items()[1];
        QVERIFY(second_before_wipe["failure_count"].get<int>() >= 1);
        wait_for_run_end();
        QTRY_VERIFY(!macro().is_running());

        // The counters were wiped as before.
        for (const Json &item : Json(queue().items()))
        {
            QCOMPARE(item["failure_count"].get<int>(), 0);
            QCOMPARE(item["last_toast"].get<std::string>(), std::string());
        }

        const QStringList reports = run_reports();
        QCOMPARE(reports.size(), qsizetype(1));
        const std::vector<QStringList> records = read_report(QDir(paths::LOG_DIR()).filePath(reports.front()));
        QCOMPARE(records.size(), std::size_t(3));
        QCOMPARE(records[0].front(), QStringLiteral("상품 ID"));
        const QStringList &first = records[1];
        const QStringList &second = records[2];
        QCOMPARE(first.size(), qsizetype(9));
        QCOMPARE(second.size(), qsizetype(9));

        // A size is written by its label when it has one, otherwise by its row: 240×2 and #3×1 for
        // the two sizes of queue_item().
        QCOMPARE(first.mid(0, 3), QStringList({QStringLiteral("3001"), QStringLiteral("덩크 로우 블랙"),
                                               QStringLiteral("240×2, #3×1")}));
        QCOMPARE(first[3], QStringLiteral("3")); // two refused turns, then the confirmed one
        QCOMPARE(first[4], QStringLiteral("2"));
        // The later of the two refusals, kept in the report although the item went on to succeed.
        QCOMPARE(first[5], QString::fromStdString(NETWORK_TOAST));
        // A number above zero for a completed item; the same column stays empty for the stopped
        // one below.
        QVERIFY(first[6].toDouble() > 0.0);
        QCOMPARE(first[7], QStringLiteral("완료"));
        QCOMPARE(first[8], QString::fromStdString(uid_at(0)));

        QCOMPARE(second[0], QStringLiteral("3002"));
        QCOMPARE(second[8], QString::fromStdString(uid_at(1)));
        // Equals the count read before the reset, which shows that the report does not take its
        // figures from the wiped queue.
        QCOMPARE(second[4].toInt(), second_before_wipe["failure_count"].get<int>());
        // The stop can cut a turn short after it was counted as an attempt and before it counts as
        // a failure, so the two need not be equal.
        QVERIFY(second[3].toInt() >= second[4].toInt());
        QCOMPARE(second[5], QString::fromStdString(CATEGORY_TOAST));
        QCOMPARE(second[6], QString());
        QCOMPARE(second[7], QStringLiteral("중단"));
    }

    // The queue is read again on each pass, so an item added while a run is under way joins it
    // without a new start.
    void item_added_during_a_run_gets_a_tab_at_the_next_pass()
    {
        log_in();
        // The two refusals keep the run going long enough for the second item to be added.
        m_shop.market().set_toasts("3001", {CATEGORY_TOAST, CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(log_has(opening_line("3001", 1, 1)), 30000);
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        // The count in the line has grown from 1/1 to 2/2, as the new item now belongs to the run.
        QTRY_VERIFY_WITH_TIMEOUT(log_has(opening_line("3002", 2, 2)), 30000);
        wait_for_run_end();

        for (const Json &item : Json(queue().items()))
            QCOMPARE(item["status"].get<std::string>(), std::string(STATUS_COMPLETED));
        const Json received = m_shop.market().received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}, {"3002", 1}}));
        // One press for each of the two refusals and one for the accepted application.
        QCOMPARE(test::MarketplaceFixture::count_in(received, "continue_presses", "3001"), 3);
        VORN_COMPARE_JSON(received["quantities"]["3002"], EXPECTED_QUANTITIES);
    }

    void tab_closed_by_hand_is_reopened()
    {
        log_in();
        m_base = driver()->current_window_handle();
        m_shop.market().set_toasts("3001", {CATEGORY_TOAST, CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
        {
            // The seller closes the item's tab while the macro waits out the refusal.
            BrowserLease lease(*driver(), {});
            for (const std::string &handle : driver()->window_handles())
            {
                if (handle == m_base)
                    continue;
                lease.rebind(handle);
                driver()->close_window();
            }
            lease.rebind(m_base);
        }
        QTRY_VERIFY_WITH_TIMEOUT(log_has("debug 상품 3001 - 탭이 이미 닫혀있음, 정리"), 30000);
        wait_for_run_end();

        QCOMPARE(m_log->count(opening_line("3001", 1, 1)), 2L);
        QCOMPARE(status_at(0), std::string(STATUS_COMPLETED));
        const Json received = m_shop.market().received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}}));
        VORN_COMPARE_JSON(received["quantities"]["3001"], EXPECTED_QUANTITIES);
        QVERIFY(windows() == std::vector<std::string>{m_base});
    }

    void a_run_keeps_its_tabs_within_the_bound()
    {
        MacroTimings timings = test::local_shop_macro_timings();
        timings.slot_tabs = 2;
        m_shop.build(timings);
        log_in();
        m_base = driver()->current_window_handle();
        for (const std::string id : {"3001", "3002", "3003"})
            m_shop.market().set_toasts(id, {CATEGORY_TOAST, CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        m_shop.controller().add_to_queue(queue_item("3003", "조던 1 하이"));

        QVERIFY(m_shop.controller().start_macro());
        std::size_t most_windows = 0;
        QElapsedTimer running;
        running.start();
        while (macro().is_running() && running.elapsed() < 90000)
        {
            most_windows = std::max(most_windows, windows().size());
            QTest::qWait(100);
        }
        wait_for_run_end();

        // The base window and two slot tabs at most; the third item waited for its turn, not for a
        // tab to be free, and the first two lost theirs to it and got them back.
        QVERIFY2(most_windows <= 3, qPrintable(QString::number(most_windows)));
        std::vector<std::string> openings;
        for (const std::string &line : m_log->lines())
            if (line.find("🎯") != std::string::npos)
                openings.push_back(line);
        QVERIFY(openings.size() >= 4);
        QCOMPARE(openings[0], opening_line("3001", 1, 3));
        QCOMPARE(openings[1], opening_line("3002", 2, 3));
        QCOMPARE(openings[2], opening_line("3003", 3, 3));
        QCOMPARE(openings[3], opening_line("3001", 1, 3));
        QVERIFY(m_log->index_of(opening_line("3003", 3, 3)) > m_log->index_of("상품 3002 - 슬롯 쿨다운 대기"));

        const Json received = m_shop.market().received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}, {"3002", 1}, {"3003", 1}}));
        for (const std::string id : {"3001", "3002", "3003"})
        {
            QCOMPARE(status_at(std::stoi(id) - 3001), std::string(STATUS_COMPLETED));
            VORN_COMPARE_JSON(received["quantities"][id], EXPECTED_QUANTITIES);
        }
        QVERIFY(windows() == std::vector<std::string>{m_base});
    }

    void search_during_a_run_leaves_the_slot_tabs_alone()
    {
        log_in();
        m_shop.market().set_toasts("3001", {CATEGORY_TOAST, CATEGORY_TOAST, CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        QSignalSpy results(&m_shop.controller(), &MainController::search_result_received);

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
        m_shop.controller().search_product(QStringLiteral("덩크"));
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 30000);
        const vorn::SearchPayload payload = results.at(0).at(0).value<vorn::SearchPayload>();
        QVERIFY2(!payload.error, payload.error.value_or("").c_str());
        QCOMPARE(payload.items.size(), std::size_t(1));
        QCOMPARE(payload.items[0].product_id, std::string("3001"));
        wait_for_run_end();

        for (const Json &item : Json(queue().items()))
            QCOMPARE(item["status"].get<std::string>(), std::string(STATUS_COMPLETED));
        QVERIFY(!m_log->contains("탭 접근 실패"));
        QVERIFY(!m_log->contains("탭이 이미 닫혀있음"));
        QVERIFY(!m_log->contains("오류"));
        const Json received = m_shop.market().received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}, {"3002", 1}}));
        VORN_COMPARE_JSON(received["quantities"]["3001"], EXPECTED_QUANTITIES);
        VORN_COMPARE_JSON(received["quantities"]["3002"], EXPECTED_QUANTITIES);
    }

    void stop_never_holds_up_the_interface_thread_data()
    {
        // Names the slow thing that is under way when the stop comes.
        QTest::addColumn<QString>("during");
        QTest::newRow("first-run driver download") << QStringLiteral("download");
        QTest::newRow("interactive login beside the run") << QStringLiteral("login");
        QTest::newRow("re-login of the run") << QStringLiteral("re-login");
    }

    // "중단" while the run, or a login beside it, waits on something slow: the window's thread runs on
    // throughout, the run's items read "중단", and the worker is gone before the stop wait would have
    // given up on it.
    void stop_never_holds_up_the_interface_thread()
    {
        QFETCH(QString, during);
        const bool download = during == QLatin1String("download");
        const bool login = during == QLatin1String("login");
        const bool relogin = during == QLatin1String("re-login");

        // A first run on a machine without a matching driver: the run waits on a download that trickles.
        std::optional<test::DriverSite> site;
        QTemporaryDir drivers;
        if (download)
        {
            site.emplace();
            site->serve_slowly("/slow.zip", std::chrono::seconds(30));
            const Json entry = test::release_entry(test::dotted(test::real_chrome().numbers), site->url("/slow.zip"));
            site->set_lists(entry, {entry});
            m_own_browser = true;
            m_shop.use_browser(chrome_session_factory(test::REAL_CHROME, site->options(drivers.path(), {})));
        }
        MacroTimings timings = test::local_shop_macro_timings();
        if (login)
            timings.workflow.long_retry_wait = 600.0; // the run stays in a slot cooldown meanwhile
        m_shop.build(timings);
        if (!download)
        {
            log_in();
            m_base = driver()->current_window_handle();
        }
        if (login)
            m_shop.market().set_toasts("3001", {NETWORK_TOAST});
        if (relogin)
            m_shop.market().set_toasts("3001", {CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        QSignalSpy login_end(&m_shop.controller(), &MainController::login_status_changed);

        QVERIFY(m_shop.controller().start_macro());
        if (download)
        {
            QTRY_VERIFY_WITH_TIMEOUT(site->is_trickling(), 30000);
        }
        else if (login)
        {
            QTRY_VERIFY_WITH_TIMEOUT(log_has("debug 상품 3001 - 슬롯 쿨다운 대기: 600초"), 30000);
            // A login beside the run, whose page never shows its form. The controller refuses a login
            // during a run; below it, the two plugins must still never hold each other's stop up.
            m_shop.market().set_never_render("/login", true);
            m_shop.login().start_credential_login(EMAIL, PASSWORD);
            QTRY_VERIFY_WITH_TIMEOUT(m_login_log->count("info 로그인 폼 로딩 대기 중...") > 0, 30000);
        }
        else
        {
            QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
            // The site ends the login; the next turn lands on a login page that never shows its form.
            m_shop.market().set_never_render("/login", true);
            m_shop.market().drop_login();
            // Whichever item's turn comes first lands there.
            QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(" - 자동 재로그인 실행 중..."), 30000);
        }
        QTest::qWait(300); // well inside the wait

        test::StallMeter stall;
        stall.start();
        QVERIFY(m_shop.controller().stop_macro());
        QTRY_VERIFY_WITH_TIMEOUT(!macro().is_running(), WORKER_GONE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!macro().is_stopping() && !m_shop.controller().is_macro_running(),
                                 static_cast<int>(STOP_END_WAIT.count()));
        // The stop closed the run's tabs under the lease the login gives up between its checks.
        const bool login_ran_on = login_end.isEmpty();
        if (login)
            QTRY_VERIFY_WITH_TIMEOUT(!login_end.isEmpty(), 30000);
        const qint64 longest = stall.stop();
        QVERIFY2(longest < STALL_BOUND_MS, qPrintable(QStringLiteral("stalled %1 ms").arg(longest)));

        for (const Json &item : Json(queue().items()))
            QCOMPARE(item["status"].get<std::string>(), std::string(STATUS_STOPPED));
        if (download)
        {
            // Cancelled mid-way: no driver kept, no browser started.
            QVERIFY(!m_shop.browser().has_driver());
            QCOMPARE(test::contents_of(drivers.path()), QStringList());
            QVERIFY(test::pids_named(test::descendants(), "chromedriver").empty());
            return;
        }
        if (login)
        {
            QVERIFY(login_ran_on);
            QCOMPARE(login_end.first().at(0).value<LoginOutcome>().logged_in(), false);
        }
        QVERIFY(windows() == std::vector<std::string>{m_base});
    }

    // Last: it takes the browser down.
    void login_dropped_mid_run_data()
    {
        // Decides whether the run can log in again by itself.
        QTest::addColumn<bool>("credentials_saved");
        QTest::newRow("recovered with the saved credentials") << true;
        QTest::newRow("no saved credentials") << false;
    }

    // The site ends the login while the item waits out a refusal; the next turn lands on the login form.
    void login_dropped_mid_run()
    {
        QFETCH(bool, credentials_saved);
        log_in();
        if (!credentials_saved)
            test::off_the_interface_thread([this] { m_shop.store().remove_entry(); });
        m_shop.market().set_toasts("3001", {CATEGORY_TOAST});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        std::vector<QueueItem> notes;
        connect(&queue(), &QueueManager::changed, this, [&notes](const QueueSnapshot &items) {
            if (!items.empty())
                notes.push_back(items.front());
        });

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
        m_shop.market().drop_login();
        wait_for_run_end();

        const Json received = m_shop.market().received();
        if (credentials_saved)
        {
            QCOMPARE(status_at(0), std::string(STATUS_COMPLETED));
            QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), 2);
            VORN_COMPARE_JSON(received["confirmed"], (Json{{"3001", 1}}));
            VORN_COMPARE_JSON(received["quantities"]["3001"], EXPECTED_QUANTITIES);
        }
        else
        {
            QCOMPARE(status_at(0), std::string(STATUS_WAITING));
            QVERIFY(log_has("error 세션 만료 및 자동 재로그인 실패. 매크로를 중단합니다."));
            QVERIFY(std::any_of(notes.begin(), notes.end(), [](const Json &item) {
                const std::string note = item.value("last_log", std::string());
                return item.value("last_error", Json()) == "자동 재로그인 실패" &&
                       note.ends_with("] 자동 재로그인 실패");
            }));
            QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), 1);
            QVERIFY(received["confirmed"].empty());
        }
        // The run's tabs are gone either way.
        QCOMPARE(windows().size(), std::size_t(1));
    }

    // The final press that no verdict answers is paid once, in this run and in any later one; the item
    // waits for the seller, who hears of it. Whether the watch ran out or the seller stopped the run in it.
    void unanswered_payment_is_paid_once_data()
    {
        // Two ways for the wait after the payment to end without an answer.
        QTest::addColumn<bool>("stop_in_the_watch");
        QTest::newRow("answer later than the watch") << false;
        QTest::newRow("stopped in the watch") << true;
    }

    void unanswered_payment_is_paid_once()
    {
        QFETCH(bool, stop_in_the_watch);
        log_in();
        m_shop.market().set_inventory_form("3001", Json{{"answer_delay_ms", 15000}});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        auto notices = std::make_shared<QStringList>();
        m_shop.controller().unattended_run().set_services(nullptr, std::make_unique<test::RecordingNotifier>(notices));
        std::vector<RunEnd> ends;
        QObject listener; // on this thread: the run's end arrives queued
        connect(&macro(), &MacroPlugin::run_ended, &listener, [&ends](const RunEnd &end) { ends.push_back(end); });

        QVERIFY(m_shop.controller().start_macro());
        if (stop_in_the_watch)
        {
            QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 결제 요청 전송, 사이트 응답 확인 중"), 30000);
            QVERIFY(m_shop.controller().stop_macro());
        }
        wait_for_run_end();
        QTRY_COMPARE(ends.size(), std::size_t(1));

        QCOMPARE(status_at(0), std::string(STATUS_NEEDS_CHECK));
        QTRY_COMPARE(m_shop.market().received_count("confirmed", "3001"), 1);
        QCOMPARE(ends.front().needs_check, 1);
        QCOMPARE(ends.front().pending, 0);
        QTRY_VERIFY(std::any_of(notices->begin(), notices->end(), [](const QString &notice) {
            return notice.startsWith(UnattendedRun::item_needs_check_title());
        }));
        QTRY_VERIFY(std::any_of(notices->begin(), notices->end(), [](const QString &notice) {
            return notice.contains(QStringLiteral("확인 필요 1건"));
        }));
        const QStringList reports = run_reports();
        QCOMPARE(reports.size(), qsizetype(1));
        const std::vector<QStringList> records = read_report(QDir(paths::LOG_DIR()).filePath(reports.front()));
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[1][7], QString::fromUtf8(STATUS_NEEDS_CHECK));

        // A second run takes nothing up, and nothing the site took twice.
        m_log->clear();
        QVERIFY(m_shop.controller().start_macro());
        wait_for_run_end();
        QVERIFY(log_has("info 실행 가능한 대기열 항목이 없어 매크로를 즉시 종료합니다."));
        QCOMPARE(m_shop.market().received_count("confirmed", "3001"), 1);
        QCOMPARE(status_at(0), std::string(STATUS_NEEDS_CHECK));
    }

    // A refusal after the final press, even one that says "완료", is waited out and applied again.
    void refused_payment_is_applied_again_until_confirmed()
    {
        log_in();
        // One refusal, whose text says that the payment was not completed. A check for the word
        // "완료" alone would take it for success.
        m_shop.market().set_inventory_form("3001", Json{{"payment_refusals", {"결제가 완료되지 않았습니다."}}});
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        QVERIFY(m_shop.controller().start_macro());
        wait_for_run_end();
        QCOMPARE(status_at(0), std::string(STATUS_COMPLETED));
        // The refused press counts neither here nor at the site, so both show one success.
        QCOMPARE(queue().items().at(0).success_count(), std::int64_t(1));
        QCOMPARE(m_shop.market().received_count("confirmed", "3001"), 1);
        QVERIFY(log_has("info 상품 3001 - 토스트 감지: '결제가 완료되지 않았습니다.'"));
    }

    void killed_browser_ends_the_run_and_keeps_the_statuses()
    {
        log_in();
        m_shop.market().set_toasts("3001", std::vector<std::string>(20, CATEGORY_TOAST));
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().get_queue_manager().add_item(test::completed_item(queue_item("3002", "에어 포스 1")));
        QSignalSpy status(&m_shop.controller(), &MainController::macro_status_changed);

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
        for (const auto &process : test::descendants())
            if (process.name.starts_with("chrom"))
                ::kill(process.pid, SIGKILL);

        wait_for_run_end();
        QCOMPARE(status.last().at(0).toBool(), false);
        const std::string kept = status_at(0);
        QVERIFY2(kept == STATUS_WAITING || kept == STATUS_IN_PROGRESS, kept.c_str());
        QCOMPARE(status_at(1), std::string(STATUS_COMPLETED));
        QCOMPARE(queue().count(), 2);
        QVERIFY(m_shop.market().received()["confirmed"].empty());
        m_shop.browser().reset_driver();
    }
};

QTEST_GUILESS_MAIN(TestMacroPlugin)
#include "test_macro_plugin.moc"
