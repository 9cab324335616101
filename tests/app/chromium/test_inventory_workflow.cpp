/*
 * Drives InventoryWorkflow::run_step() against a local marketplace fixture in a headless browser
 * and compares its result with the slot, the queue item, the log and what the site received. The
 * slot carries the state from call to call: current_task is the stage to run next, cooldown the
 * pause chosen by a toast, handle the tab. A smooth request goes from fill_sizes over
 * press_continue to pay and ends as confirmed. Fixture, browser and plugins are shared by the
 * whole class, while init() renews the queue, the saved login and the workflow and logs in.
 */
#include "app/macro/inventory_workflow.h"
#include "app/plugin_manager.h"
#include "app/queue_manager.h"
#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/webdriver_client.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "platform/logger.h"
#include "site/page_helpers.h"
#include "site/session_storage.h"
#include "site/site.h"
#include "support/headless_browser.h"
#include "support/log_capture.h"
#include "support/marketplace_fixture.h"
#include "support/secret_scan.h"
#include "support/shop_records.h"
#include "support/shop_timings.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace vorn;
using namespace std::chrono_literals;
using webdriver::By;

// Columns of QTest data tables can only hold types known to Qt's meta-type system.
Q_DECLARE_METATYPE(vorn::Json)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(vorn::StepResult)

namespace vorn
{
// A step's result in a failed comparison, as the macro's own lines name it.
char *toString(const StepResult &result) { return qstrdup(step_word(result)); }
} // namespace vorn

namespace
{
const std::string EMAIL = "seller@example.com";
// cleanupTestCase() searches the session log for this text, so it must be a string that no
// ordinary log line could contain.
const std::string PASSWORD = "Pw-relogin-only-4417";
// The expected log lines spell this number out as 3001, so the two have to be changed together.
const std::string PID = "3001";

// The wording of a toast decides the cooldown: this one gives 9, EXCESS_TOAST 15 and NETWORK_TOAST
// 200, as toast_text_chooses_the_cooldown() checks.
const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
const std::string EXCESS_TOAST = "신청 가능 수량을 초과하였습니다. 잠시 후 다시 시도해주세요.";
const std::string NETWORK_TOAST = "인터넷 연결이 불안정합니다. 잠시 후 다시 시도해주세요.";

// The sizes become the form's rows in the given order, which is also the order that size_index
// counts in, starting at 1. With warning set to "plain" or "examples" the continue press opens a
// warning layer, and "examples" adds boxes that must be ticked before it can be confirmed.
Json product(const std::vector<std::string> &sizes, const std::string &warning = "none")
{
    return Json{{"id", PID},      {"brand", "Nike"},   {"name", "Dunk Low"}, {"price", "129,000원"},
                {"sizes", sizes}, {"warning", warning}};
}

// A keyring whose reads wait at a prompt nobody answers, until the test lets them go.
class PromptingCredentialStore final : public CredentialStore
{
public:
    // Polled by the test's thread while do_read() is blocked on another one, so the flag is read
    // under the mutex.
    bool reading() const
    {
        std::lock_guard lock(m_mutex);
        return m_reading;
    }
    // The flag is set under the same mutex that do_read() waits with, so the wake-up cannot fall
    // between its check and its sleep. It is never cleared: a read that starts after the answer
    // returns at once.
    void answer()
    {
        std::lock_guard lock(m_mutex);
        m_answered = true;
        m_changed.notify_all();
    }

protected:
    // m_reading is set before the wait, and the wait releases the mutex, so reading() turns true
    // while the read is still blocked. The predicate keeps a spurious wake-up from ending the
    // prompt. Even when answered, the store yields no login.
    std::optional<StoredCredential> do_read() override
    {
        std::unique_lock lock(m_mutex);
        m_reading = true;
        m_changed.wait(lock, [this] { return m_answered; });
        return std::nullopt;
    }
    void do_write(const StoredCredential &) override {}
    void do_remove() override {}
    // The callback is never run, so an asynchronous read gets no answer even after answer().
    void do_read_async(QObject *, ReadCallback) override {}

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reading = false;
    bool m_answered = false;
};

// Without a size_index the row can only be found by its label. The index may be a number or a
// string: the stage 1 table uses both 3 and "2".
Json variant(const std::string &size, int quantity, const Json &size_index = nullptr)
{
    return Json{{"size", size}, {"quantity", quantity}, {"size_index", size_index}};
}
} // namespace

// Qt calls init() and cleanup() around each row of a data table, not just around each function, so
// every row starts with a fresh login, an empty queue and a cleared log. The browser window is
// shared, which is why a test that opens a tab has to close it again.
class TestInventoryWorkflow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_market.start(), qPrintable(m_market.error()));
        // The fixture takes the place of the site before the driver and the plugins are made. If
        // the comparison after it fails, Qt runs none of the tests, so they cannot work against
        // another origin.
        m_market.name_as_site();
        QCOMPARE(site::SITE_ORIGIN(), m_market.origin());
        // Some tests count debug lines, such as the one for a layer without buttons; at a higher
        // level those counts would be 0.
        set_log_level("DEBUG");
        m_driver = m_browser.get_driver();
        m_plugins = std::make_unique<PluginManager>(m_browser, m_config, m_plugins_queue);
        m_log = test::LogCapture::attach("vorn.presentation.plugins.macro.macro_plugin.Plugin");
    }

    void init()
    {
        m_market.reset();
        m_market.set_accounts({{EMAIL, PASSWORD}});
        m_market.set_catalogue(Json::array({product({"230", "240", "250"})}));
        // Longer than the warning-layer wait that comes before the toast is looked for.
        m_market.set_toast_duration(1000);
        // The workflow is given a raw pointer to this store, so the store is made first. cleanup()
        // has already destroyed the previous workflow, so replacing the store leaves no workflow
        // with a dangling pointer.
        m_store = std::make_unique<InMemoryCredentialStore>();
        session_storage::save_credentials(QString::fromStdString(EMAIL), QString::fromStdString(PASSWORD), *m_store);
        // The checks look at item 0 of the queue, so nothing of an earlier test may be left on
        // disk. The 300 ms below are the quiet period after which changes are normally written.
        QFile::remove(m_queue_file);
        m_queue = std::make_unique<QueueManager>(m_queue_file, std::chrono::milliseconds(300));
        m_workflow = std::make_unique<InventoryWorkflow>(relogin(), test::local_shop_form_timings(), m_market.origin(),
                                                         m_store.get());
        log_in();
        // Cleared last, so that the line counts in the tests begin after the setup and its login.
        m_log->clear();
    }

    void cleanup()
    {
        // The workflow goes first, while the store it points to still exists; init() replaces that
        // store only afterwards. Qt calls this after a failed test too.
        m_workflow.reset();
        m_queue.reset();
    }

    void cleanupTestCase()
    {
        // The plugins were built on the browser manager and the queue, so they go before the
        // browser is quit. The test's own hold on the session is given up before that as well.
        m_plugins.reset();
        m_driver.reset();
        m_browser.quit();
        m_market.stop();
        // The re-login typed the password; neither the log nor any file of the data folder holds it.
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger> &logger) { logger->flush(); });
        // The loggers were flushed just before, since a line still in a buffer would escape this
        // search.
        QVERIFY(!test::file_holds(QString::fromStdString(session_log_path()), QString::fromStdString(PASSWORD)));
    }

    // Stage 1: rows found by label, then by size_index; every other row 0.
    void stage_one_fills_the_quantities_data()
    {
        QTest::addColumn<std::vector<std::string>>("sizes");
        QTest::addColumn<Json>("variants");
        QTest::addColumn<StepResult>("result");
        QTest::addColumn<Json>("values");         // the rows' fields in page order
        QTest::addColumn<std::string>("missing"); // the size named as not found, or ""

        const std::vector<std::string> three{"230", "240", "250"};
        // 240 is found by its label in the second row and gets 2. The empty label goes by
        // size_index 3 to the third row, which gets 1. No variant names 230, so its field reads
        // "0".
        QTest::newRow("label, then size_index for an empty label")
            << three << Json::array({variant("240", 2), variant("", 1, 3)})
            << StepResult::go_on(FormStage::press_continue) << Json::array({"0", "2", "1"}) << std::string();
        // "XS" matches the row "xs" and "m" matches the row " M ", so the fields read 1 and 3, and
        // "L" stays 0.
        QTest::newRow("letter case and blanks of the label")
            << std::vector<std::string>{"xs", " M ", "L"} << Json::array({variant("XS", 1), variant("m", 3)})
            << StepResult::go_on(FormStage::press_continue) << Json::array({"1", "3", "0"}) << std::string();
        // No row is labelled 999, so the index decides: "2", given as a string, is the second row,
        // which gets 4.
        QTest::newRow("unknown label falls back to size_index")
            << three << Json::array({variant("999", 4, "2")}) << StepResult::go_on(FormStage::press_continue)
            << Json::array({"0", "4", "0"}) << std::string();
        // The index counts from 1, so 0 names no row. The size is reported by its label, 999, and
        // the step waits instead of going on with a form of zeros.
        QTest::newRow("unknown label, size_index 0")
            << three << Json::array({variant("999", 1, 0)}) << StepResult::wait() << Json::array({"0", "0", "0"})
            << std::string("999");
        // There are three rows, so 4 is past the end. With no label to name, the log line gives
        // the index instead.
        QTest::newRow("no label, size_index beyond the rows")
            << three << Json::array({variant("", 1, 4)}) << StepResult::wait() << Json::array({"0", "0", "0"})
            << std::string("4");
        // Variants are applied in their order: 230 has its 5 before 260 turns out to be missing.
        // The 5 is not taken back, but the stage stays at fill_sizes, so this half-filled form is
        // not sent.
        QTest::newRow("rows set before a missing size keep their values")
            << three << Json::array({variant("230", 5), variant("260", 1)}) << StepResult::wait()
            << Json::array({"5", "0", "0"}) << std::string("260");
        QTest::newRow("unlabelled row reached by size_index")
            << std::vector<std::string>{"", "240"} << Json::array({variant("", 2, 1), variant("240", 1)})
            << StepResult::go_on(FormStage::press_continue) << Json::array({"2", "1"}) << std::string();
        // Of the two rows labelled 230 the second gets the 1 and the first keeps 0, so the
        // quantity is not entered twice.
        QTest::newRow("duplicate labels: the later row")
            << std::vector<std::string>{"230", "230", "240"} << Json::array({variant("230", 1)})
            << StepResult::go_on(FormStage::press_continue) << Json::array({"0", "1", "0"}) << std::string();
        // The column for the missing size stays empty here: with no rows at all the step logs a
        // failure to apply the sizes, not a size that was not found.
        QTest::newRow("no rows") << std::vector<std::string>{} << Json::array({variant("230", 1)}) << StepResult::wait()
                                 << Json::array() << std::string();
    }

    void stage_one_fills_the_quantities()
    {
        QFETCH(std::vector<std::string>, sizes);
        QFETCH(Json, variants);
        QFETCH(StepResult, result);
        QFETCH(Json, values);
        QFETCH(std::string, missing);
        m_market.set_catalogue(Json::array({product(sizes)}));
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"variants", variants}});

        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), result);
        // The stage moves on together with the result. After a wait the slot still stands at
        // fill_sizes, so the next call tries the same stage again.
        QCOMPARE(slot.current_task, result == StepResult::go_on(FormStage::press_continue) ? FormStage::press_continue
                                                                                           : FormStage::fill_sizes);
        // The page returns the fields as text, hence "2" and not 2 in the table.
        QCOMPARE(field_values().dump(), values.dump());
        if (!missing.empty())
            QCOMPARE(m_log->count("error 상품 3001 - '" + missing + "' 사이즈를 찾을 수 없습니다."), 1L);
        // Searching backwards from position 0 can only match at the very start, so this compares
        // the prefix and leaves the rest of the message open.
        if (sizes.empty())
            QCOMPARE(m_log->lines().back().rfind("error 상품 3001 - 사이즈/수량 적용 실패: ", 0), size_t(0));
    }

    // A session that lapsed where no login form shows: stage 1's own check notices, and the saved
    // login brings the form back; without one the run must end.
    void stage_one_without_login_logs_in_again_data()
    {
        QTest::addColumn<bool>("saved_login");
        QTest::addColumn<StepResult>("result");
        QTest::newRow("login saved") << true << StepResult::go_on(FormStage::press_continue);
        QTest::newRow("no login saved") << false << StepResult::relogin_failed();
    }

    void stage_one_without_login_logs_in_again()
    {
        QFETCH(bool, saved_login);
        QFETCH(StepResult, result);
        // The entry has to be gone before the step runs, as the step itself looks up the saved
        // login.
        if (!saved_login)
            m_store->remove_entry();
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        log_out_keeping_the_page("/"); // home shows no login form, so only stage 1's own check notices

        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), result);
        QCOMPARE(m_log->count("warning 상품 3001 - 로그인 상태 확인 실패, 로그인 페이지에서 재로그인"), 1L);
        if (saved_login)
        {
            QCOMPARE(slot.current_task, FormStage::press_continue);
            // The login leads away from the form, so the step has to come back to the product's
            // page before it fills the rows. 240 is the second of the three, hence the fields 0,
            // 1, 0.
            QCOMPARE(m_driver->current_url(), m_market.url("/inventory/" + PID));
            QCOMPARE(field_values().dump(), (Json{"0", "1", "0"}.dump()));
            // One login was made by init(), the second by the workflow.
            QCOMPARE(m_market.received_count("login_count"), 2);
        }
        else
        {
            QCOMPARE(slot.current_task, FormStage::fill_sizes);
            QCOMPARE(m_log->count("error 상품 3001 - 로그인 상태 확인 실패"), 1L);
        }
    }

    void stage_value_outside_the_three_goes_back_to_one()
    {
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        // 7 is none of the three stages. The call only puts the slot back to fill_sizes and waits;
        // the form is not pressed, and the next call would start with stage 1.
        slot.current_task = static_cast<FormStage>(7);
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(slot.current_task, FormStage::fill_sizes);
        QCOMPARE(m_market.received()["continue_presses"].size(), size_t(0));
    }

    void toast_text_chooses_the_cooldown_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<double>("cooldown");
        QTest::newRow("category") << CATEGORY_TOAST << 9.0;
        // This text has the words of both the category rule (9) and the excess rule (15). The
        // result of 9 shows that the category rule is tried first and that the first match wins.
        QTest::newRow("category and excess: the first rule") << std::string("카테고리 신청 수량 초과") << 9.0;
        QTest::newRow("excess") << EXCESS_TOAST << 15.0;
        QTest::newRow("internet") << NETWORK_TOAST << 200.0;
        QTest::newRow("the other party") << std::string("상대방의 응답이 없습니다.") << 200.0;
        // No rule matches this text, so the fallback of 9 applies.
        QTest::newRow("anything else") << std::string("잠시 후 다시 시도해주세요.") << 9.0;
    }

    void toast_text_chooses_the_cooldown()
    {
        QFETCH(std::string, text);
        QFETCH(double, cooldown);
        // The site shows the text with two blanks on either side. The queue item and the log line
        // are compared with the bare text, so the workflow has to trim it.
        m_market.set_toasts(PID, {"  " + text + "  "});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 2}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));

        // The first call only filled the form; this one presses continue and reads the toast. The
        // slot stays at press_continue, so after the cooldown the press is repeated without
        // filling the form again.
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(slot.current_task, FormStage::press_continue);
        QVERIFY(slot.cooldown.has_value());
        QCOMPARE(*slot.cooldown, cooldown);
        const Json item = m_queue->items().at(0);
        QCOMPARE(item["failure_count"].get<int>(), 1);
        QCOMPARE(item["last_toast"].get<std::string>(), text);
        QCOMPARE(m_log->count("info 상품 3001 - 토스트 감지: '" + text + "'"), 1L);
        // The press did reach the site although it was answered with a toast, and it carried the
        // rows that no variant named as 0.
        QCOMPARE(m_market.received()["quantities"][PID].dump(), (Json{{"230", 0}, {"240", 2}, {"250", 0}}.dump()));
    }

    void empty_toast_counts_as_none_and_next_press_reaches_payment()
    {
        // Three blanks trim to nothing, so the step treats the press as one without a toast: no
        // failure is counted and no cooldown set, but the payment area has not shown either, so it
        // waits. The fixture was given just this one toast, and the second press gets through.
        m_market.set_toasts(PID, {"   "});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));

        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(slot.current_task, FormStage::press_continue);
        QVERIFY(!slot.cooldown.has_value());
        QCOMPARE(Json(m_queue->items().at(0))["failure_count"].get<int>(), 0);

        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(slot.current_task, FormStage::pay);
        QCOMPARE(m_market.received_count("continue_presses", PID), 2);
    }

    void warning_layer_is_confirmed_data()
    {
        QTest::addColumn<std::string>("warning");
        QTest::addColumn<std::string>("toast"); // a toast still showing when the layer opens, or ""
        QTest::addColumn<StepResult>("result");
        QTest::newRow("plain") << std::string("plain") << std::string() << StepResult::go_on(FormStage::pay);
        QTest::newRow("examples ticked first")
            << std::string("examples") << std::string() << StepResult::go_on(FormStage::pay);
        // The layer and the toast show in the same poll: the layer is confirmed first, then the toast counts.
        QTest::newRow("toast showing with the layer") << std::string("plain") << CATEGORY_TOAST << StepResult::wait();
    }

    void warning_layer_is_confirmed()
    {
        QFETCH(std::string, warning);
        QFETCH(std::string, toast);
        QFETCH(StepResult, result);
        m_market.set_catalogue(Json::array({product({"230", "240"}, warning)}));
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "230"}, {"quantity", 1}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        // The toast is put on the page by script between the two steps, so that it is already
        // showing when the press opens the layer.
        if (!toast.empty())
            m_driver->execute_script("var toast = document.getElementById('toast');"
                                     "toast.textContent = arguments[0]; toast.classList.add('show');",
                                     Json::array({toast}));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), result);
        // The request went out only through the layer's confirm button. The page sends it on its own
        // time: with the toast row the step returns before the site has counted it.
        QTRY_COMPARE(m_market.received_count("continue_presses", PID), 1);
        QVERIFY(m_driver->find_elements(By::css, "div.layer-product-warning").empty());
        // With the toast the layer is confirmed all the same, but the turn counts as one failure
        // and sets a cooldown. Without it the count stays 0 and the step goes on to payment.
        QCOMPARE(Json(m_queue->items().at(0))["failure_count"].get<int>(), toast.empty() ? 0 : 1);
        QCOMPARE(slot.cooldown.has_value(), !toast.empty());
    }

    void warning_layer_without_buttons_waits()
    {
        m_market.set_catalogue(Json::array({product({"230"}, "plain")}));
        // The layer opens but offers nothing to confirm it with. The step keeps its stage and
        // waits, and since the request only goes out through the layer, the site counts no press.
        set_form(Json{{"warning_without_buttons", true}});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "230"}, {"quantity", 1}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(slot.current_task, FormStage::press_continue);
        QCOMPARE(m_log->count("debug 상품 3001 - 경고 레이어 하단 버튼 미감지, 대기"), 1L);
        QCOMPARE(m_market.received()["continue_presses"].size(), size_t(0));
    }

    // A box the pointer cannot reach is never left unticked behind a confirmed layer: the form is
    // loaded again, and the next load goes through.
    void covered_warning_box_reloads_the_form()
    {
        m_market.set_catalogue(Json::array({product({"230"}, "examples")}));
        // Only the first load of the page has the covered box, so the load after the refresh can
        // be ticked and confirmed.
        set_form(Json{{"covered_example_pages", 1}});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "230"}, {"quantity", 1}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        // The reload loses the quantities typed so far, so the slot has to go back to fill_sizes.
        // Staying at press_continue would send a form without them.
        QCOMPARE(slot.current_task, FormStage::fill_sizes);
        QCOMPARE(m_log->count("error 상품 3001 - 경고 레이어 체크박스 클릭 실패, 새로고침"), 1L);
        QCOMPARE(m_market.received_count("continue_presses", PID), 0);

        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(m_market.received_count("continue_presses", PID), 1);
    }

    void missing_quantity_input_leaves_that_row_alone()
    {
        // The row for 230 exists but has no field. The variant that asks for 1 of it is passed
        // over without failing the step, and 250 still gets its 2.
        set_form(Json{{"rows_without_input", {"230"}}});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"variants", {variant("230", 1), variant("250", 2)}}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        // field_values() leaves out the row without a field, so the two values belong to 240 and
        // 250. The site's record likewise has no entry for 230.
        QCOMPARE(field_values().dump(), (Json{"0", "2"}.dump()));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(m_market.received()["quantities"][PID].dump(), (Json{{"240", 0}, {"250", 2}}.dump()));
    }

    void whole_request_ends_in_success_with_the_queue_quantities()
    {
        m_market.set_toasts(PID, {CATEGORY_TOAST});
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"variants", {variant("230", 1), variant("250", 3)}}});
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        // A toast still on the page could be taken for the answer to the next press.
        sit_out_the_cooldown();
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::confirmed());

        const Json received = m_market.received();
        QCOMPARE(received["confirmed"].dump(), (Json{{PID, 1}}.dump()));
        // Stage 1 ran once, before the toast. The quantities 1, 0 and 3 outlast the refused press
        // and arrive with the confirmation unchanged.
        QCOMPARE(received["confirmations"][0]["quantities"].dump(), (Json{{"230", 1}, {"240", 0}, {"250", 3}}.dump()));
        // Only the end is compared, because the text in front of the bracket is not fixed.
        QVERIFY(Json(m_queue->items().at(0))["last_log"].get<std::string>().ends_with("] 결제 페이지 진입 성공"));
        QCOMPARE(m_log->count("info 상품 3001 - 완료 감지, 큐에서 삭제"), 1L);
    }

    // A final press whose verdict the watch never reads is never pressed again: no reload, no stage 1,
    // the item reads "확인 필요" with the time of the press, on disk before the press went out.
    void payment_without_a_verdict_needs_checking_data()
    {
        QTest::addColumn<Json>("form");
        QTest::addColumn<QString>("page_note"); // a text with "완료" the page shows all along, or ""
        QTest::addColumn<int>("paid");          // payments the site took
        QTest::addColumn<std::string>("reason");
        QTest::newRow("site busy until the bound")
            << Json{{"never_complete", true}} << QString() << 0 << std::string(PAYMENT_UNANSWERED_REASON);
        // The site takes this payment but answers after 7 s, past the workflow's bound. From the
        // page it looks just like the row above, where nothing was paid. This is why the item must
        // be checked by hand: another press here would pay twice.
        QTest::newRow("answer later than the bound")
            << Json{{"answer_delay_ms", 7000}} << QString() << 1 << std::string(PAYMENT_UNANSWERED_REASON);
        // The note is on the page before the press, so the word alone must not count as the site's
        // answer.
        QTest::newRow("a 완료 shown before the press is no answer")
            << Json{{"never_complete", true}} << QStringLiteral("검수 완료 상품만 보관할 수 있습니다.") << 0
            << std::string(PAYMENT_UNANSWERED_REASON);
    }

    void payment_without_a_verdict_needs_checking()
    {
        QFETCH(Json, form);
        QFETCH(QString, page_note);
        QFETCH(int, paid);
        QFETCH(std::string, reason);
        set_form(form);
        RunnerSlot slot = at_payment();
        // Added once the form has reached the payment area, so that the note is on the page before
        // the final press.
        if (!page_note.isEmpty())
            m_driver->execute_script("var note = document.createElement('p'); note.textContent = arguments[0];"
                                     "document.querySelector('main').appendChild(note);",
                                     Json::array({page_note.toStdString()}));
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::unconfirmed());
        QCOMPARE(slot.current_task, FormStage::pay);
        // Not reloaded: the agreements layer is still open.
        QCOMPARE(m_driver->find_elements(By::css, "div.layer-order-continue-agreements").size(), size_t(1));
        QCOMPARE(m_market.received_count("confirmed", PID), paid);

        const QueueItem item = m_queue->items().at(0);
        QCOMPARE(item.status_text(), std::string(STATUS_NEEDS_CHECK));
        // An item that is no longer pending is not taken up again as open work, which would lead
        // to a second payment.
        QVERIFY(!item.is_pending());
        QCOMPARE(item.last_error(), reason);
        QVERIFY(QDateTime::fromString(QString::fromStdString(item.payment_sent_at()), Qt::ISODate).isValid());
        QCOMPARE(m_log->count("warning 상품 3001 - 결제 응답 미확인, 확인 필요로 전환 (자동 재결제하지 않음)"), 1L);
        // What a restart finds: the queue file was written before the press, not after the quiet period.
        QueueManager restored(m_queue_file, std::chrono::milliseconds(300));
        QCOMPARE(restored.load_minimal(), 1);
        QCOMPARE(restored.items().at(0).status_text(), std::string(STATUS_NEEDS_CHECK));
        QCOMPARE(restored.items().at(0).payment_sent_at(), item.payment_sent_at());
    }

    // A busy site's answer that comes after the plain watch but while the page shows it is working.
    void late_answer_while_the_site_works_is_confirmed()
    {
        // 2.5 s lies between two limits of the test timings: too late for the plain watch, but
        // early enough for the longer wait granted while the site shows it is busy. The 7 s of the
        // table above exceed both.
        set_form(Json{{"answer_delay_ms", 2500}});
        RunnerSlot slot = at_payment();
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::confirmed());
        QCOMPARE(m_market.received_count("confirmed", PID), 1);
    }

    // Only the site's own completion text is a success: a toast after the final press is a refusal,
    // even when it says "완료".
    void refusal_after_the_final_press_is_no_success()
    {
        // The text contains "완료" on purpose. It arrives as a toast, so it must be read as a
        // refusal.
        const std::string refusal = "결제가 완료되지 않았습니다.";
        set_form(Json{{"payment_refusals", {refusal}}});
        RunnerSlot slot = at_payment();
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(m_market.received_count("confirmed", PID), 0);
        const QueueItem item = m_queue->items().at(0);
        // A refusal is an answer, so the item stays in progress and may be tried again, unlike a
        // press that got no verdict.
        QCOMPARE(item.status(), std::optional<QueueStatus>(QueueStatus::in_progress));
        QCOMPARE(item.last_toast(), refusal);
        QCOMPARE(item.last_error(), refusal);
        QCOMPARE(item.failure_count(), std::int64_t(1));
        // The time of the press is cleared again, because the refusal settles it; nothing is left
        // for the seller to check.
        QCOMPARE(item.payment_sent_at(), std::string());
        // The refusal matches no cooldown rule and gets the fallback of 9. If no cooldown were
        // set, value_or() would give 0 and fail the comparison instead of reading an empty
        // optional.
        QCOMPARE(slot.cooldown.value_or(0.0), 9.0);
        // Refused, the form starts afresh and the next turns apply again, until the site confirms.
        QCOMPARE(slot.current_task, FormStage::fill_sizes);
        QCOMPARE(m_log->count("info 상품 3001 - 토스트 감지: '" + refusal + "'"), 1L);
        sit_out_the_cooldown();
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::confirmed());
        QCOMPARE(m_market.received_count("confirmed", PID), 1);
    }

    // Without the record of the press on disk, nothing is pressed.
    void payment_is_not_pressed_unless_recorded()
    {
        QTemporaryFile blocker; // a file where the queue's folder would have to be
        QVERIFY(blocker.open());
        // The path runs through an ordinary file, so its folder cannot be created and saving
        // fails. The queue is replaced before at_payment(), which adds the item to it; the
        // workflow takes the queue with each call and needs no rebuilding.
        m_queue = std::make_unique<QueueManager>(blocker.fileName() + QStringLiteral("/queue.json"),
                                                 std::chrono::milliseconds(300));
        RunnerSlot slot = at_payment();
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(m_log->count("error 상품 3001 - 결제 기록을 저장하지 못해 결제하지 않음"), 1L);
        // A press sent by mistake would need a moment to reach the site; without this pause a
        // count of 0 would prove little.
        QTest::qWait(500);
        QCOMPARE(m_market.received_count("confirmed", PID), 0);
        const QueueItem item = m_queue->items().at(0);
        QVERIFY(item.is_pending());
        QCOMPARE(item.payment_sent_at(), std::string());
    }

    void agreements_without_bottom_button_stay_in_stage_three()
    {
        // The agreements layer opens without the button that sends the payment. The step waits in
        // its stage, and the layer stays open for the next call.
        set_form(Json{{"agreements_without_button", true}});
        RunnerSlot slot = at_payment();
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        QCOMPARE(slot.current_task, FormStage::pay);
        QCOMPARE(m_log->count("debug 상품 3001 - 결제 동의 하단 버튼 미감지, 대기"), 1L);
        // No reload: the agreements layer is still open.
        QCOMPARE(m_driver->find_elements(By::css, "div.layer-order-continue-agreements").size(), size_t(1));
    }

    void login_dropped_in_stage_two_is_recovered_in_the_slot_tab()
    {
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"variants", {variant("240", 2), variant("", 1, 3)}}});
        // Opening a window does not switch to it, so the slot's tab remains the current one. The
        // list of handles taken next is compared after the re-login, which must neither open nor
        // close a tab.
        m_driver->new_window("tab"); // another tab, which must stay untouched
        const auto handles = m_driver->window_handles();
        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));

        // The login is dropped on the site's side only. The browser still shows the filled form
        // and learns of it with the next press.
        m_market.drop_login();
        // The press is refused and the page goes to the login form: nothing to read this turn.
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::wait());
        // The next step judges by the page it finds, so the move to the login form has to be
        // finished first.
        QTRY_VERIFY(m_driver->current_url().find("/login") != std::string::npos);

        // A single call does it all: it recognises the login page, logs in with the saved login,
        // returns to the product and fills the form again. That is why the result is that of stage
        // 1, with 2 for the label 240 and 1 for size_index 3.
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::press_continue));
        QCOMPARE(slot.current_task, FormStage::press_continue);
        QCOMPARE(m_driver->current_window_handle(), slot.handle);
        QCOMPARE(m_driver->current_url(), m_market.url("/inventory/" + PID));
        QCOMPARE(field_values().dump(), (Json{"0", "2", "1"}.dump()));
        QCOMPARE(m_driver->window_handles(), handles);
        QCOMPARE(m_log->count("info 상품 3001 - 자동 재로그인 성공!"), 1L);

        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::go_on(FormStage::pay));
        QCOMPARE(m_workflow->run_step(lease, slot, *m_queue), StepResult::confirmed());
        const Json received = m_market.received();
        // Both logins were accepted: the one from init() and the one made by the workflow.
        QCOMPARE(received["logins"].dump(),
                 (Json::array({Json{{"email", EMAIL}, {"accepted", true}}, Json{{"email", EMAIL}, {"accepted", true}}}))
                     .dump());
        QCOMPARE(
            (received["confirmations"]).dump(),
            (Json::array({Json{{"product_id", PID}, {"quantities", {{"230", 0}, {"240", 2}, {"250", 1}}}}})).dump());
        close_other_tabs(slot.handle);
    }

    void relogin_without_what_it_needs_is_a_failure_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("login_plugin");
        QTest::addColumn<std::string>("line");
        QTest::newRow("no saved credentials")
            << false << true << std::string("error 저장된 자격증명이 없어 자동 재로그인할 수 없습니다.");
        QTest::newRow("no login plugin") << true << false
                                         << std::string(
                                                "error LoginPlugin을 찾을 수 없어 자동 재로그인할 수 없습니다.");
    }

    void relogin_without_what_it_needs_is_a_failure()
    {
        QFETCH(bool, credentials);
        QFETCH(bool, login_plugin);
        QFETCH(std::string, line);
        if (!credentials)
            m_store->remove_entry();
        // A workflow of its own, because the login plugin is handed over at construction; nullptr
        // stands for a run without one.
        InventoryWorkflow workflow(login_plugin ? relogin() : nullptr, test::local_shop_form_timings(),
                                   m_market.origin(), m_store.get());
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        // The slot is put into stage 2 by hand, so that the step meets the login page there
        // instead of running stage 1 first. After the failure the stage is unchanged.
        slot.current_task = FormStage::press_continue;
        m_market.drop_login();
        m_driver->refresh();
        QTRY_VERIFY(m_driver->current_url().find("/login") != std::string::npos);

        BrowserLease lease(*m_driver, slot.handle);
        QCOMPARE(workflow.run_step(lease, slot, *m_queue), StepResult::relogin_failed());
        QCOMPARE(slot.current_task, FormStage::press_continue);
        QCOMPARE(m_log->count(line), 1L);
        QCOMPARE(m_market.received_count("login_count"), 1); // only the test's own login
    }

    void login_page_is_recognised_data()
    {
        QTest::addColumn<std::string>("url");
        QTest::addColumn<bool>("login_page");
        // The match ignores letter case and covers the whole address: the next row has the word
        // only in its query.
        QTest::newRow("login in the path, any case") << std::string("/LOGIN?next=%2Finventory") << true;
        QTest::newRow("login in the query") << std::string("/?from=login") << true;
        // Here the address has no "login" in it, so the page's content must decide. An e-mail
        // field is enough, and so is the login button's box in the row after it.
        QTest::newRow("e-mail field elsewhere") << std::string("data:text/html,<input type='email'>") << true;
        QTest::newRow("login button box elsewhere")
            << std::string("data:text/html,<div class='login-btn-box'></div>") << true;
        QTest::newRow("inventory page") << std::string("/inventory/3001") << false;
    }

    void login_page_is_recognised()
    {
        QFETCH(std::string, url);
        QFETCH(bool, login_page);
        // Paths are completed with the fixture's origin, while the data: addresses are complete
        // and go to the browser as they are.
        m_driver->navigate(url.starts_with("/") ? m_market.url(url) : url);
        QCOMPARE(m_workflow->is_login_page(*m_driver), login_page);
    }

    // The re-login reads the saved login with the browser given up and the stop heard: a keyring
    // prompt nobody answers at night holds up neither the other features nor "중단", and gives up.
    void relogin_waiting_on_the_keyring_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<StepResult>("result");
        QTest::newRow("stopped") << true << StepResult::wait();
        QTest::newRow("no answer in time") << false << StepResult::relogin_failed();
    }

    void relogin_waiting_on_the_keyring()
    {
        QFETCH(bool, stop);
        QFETCH(StepResult, result);
        // Outlives the read it lets go.
        static std::vector<std::unique_ptr<PromptingCredentialStore>> keyrings;
        PromptingCredentialStore &keyring = *keyrings.emplace_back(std::make_unique<PromptingCredentialStore>());
        WorkflowTimings timings = test::local_shop_form_timings();
        // Each row leaves one way out. With a limit of 60 s only the stop can end the step within
        // the 10 s allowed below; without a stop the limit of 1.5 s ends it.
        timings.credential_read = stop ? 60s : 1500ms;
        InventoryWorkflow workflow(relogin(), timings, m_market.origin(), &keyring);
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        slot.current_task = FormStage::press_continue;
        m_market.drop_login();
        m_driver->refresh();
        QTRY_VERIFY(m_driver->current_url().find("/login") != std::string::npos);

        std::stop_source stop_source;
        auto step = std::async(std::launch::async, [&] {
            BrowserLease lease(*m_driver, slot.handle);
            return workflow.run_step(lease, slot, *m_queue, stop_source.get_token());
        });
        // The step must be inside the keyring read before the browser is asked for, or the other
        // lease might be granted just because the step had not started.
        QTRY_VERIFY(keyring.reading());
        // Another feature takes the browser meanwhile.
        auto other = std::async(std::launch::async, [&] {
            BrowserLease lease(*m_driver, {});
            return lease.session().window_handles().size();
        });
        // The second lease is on the same driver, so it can only be granted in time if the step
        // gave up its own while it waits.
        QCOMPARE(other.wait_for(5s), std::future_status::ready);
        QVERIFY(other.get() >= 1);
        if (stop)
            stop_source.request_stop();
        QCOMPARE(step.wait_for(10s), std::future_status::ready);
        QCOMPARE(step.get(), result);
        if (!stop)
            QCOMPARE(m_log->count("error 상품 3001 - 저장된 로그인 정보를 1.5초 안에 읽지 못했습니다 (키링 응답 없음)"),
                     1L);
        QCOMPARE(m_market.received_count("login_count"), 1); // only the test's own login
        // Releases the read that is still blocked in do_read(), which the workflow has stopped
        // waiting for.
        keyring.answer();
    }

    // A stop during a wait ends the step at that wait: no reload, no further command, lease given up.
    void stop_during_a_wait_returns_at_once()
    {
        set_form(Json{{"never_complete", true}});
        RunnerSlot slot = at_payment();
        WorkflowTimings slow = test::local_shop_form_timings();
        // Both limits are far beyond the 5 s allowed for the end, so only the stop can bring the
        // step back in time. The fixture never completes the payment, which keeps the step in its
        // watch.
        slow.completion_check = 60s;
        slow.completion_busy_limit = 60s;
        InventoryWorkflow workflow(relogin(), slow, m_market.origin(), m_store.get());
        std::stop_source stop;

        // The lease belongs to the thread that takes it, as the macro's worker takes its own.
        auto step = std::async(std::launch::async, [&] {
            BrowserLease lease(*m_driver, slot.handle);
            const StepResult result = workflow.run_step(lease, slot, *m_queue, stop.get_token());
            return std::make_pair(result, lease.is_held());
        });
        QTRY_VERIFY(m_log->count("info 상품 3001 - 결제 요청 전송, 사이트 응답 확인 중") == 1); // in the watch
        stop.request_stop();
        QCOMPARE(step.wait_for(5s), std::future_status::ready);
        const auto [result, held] = step.get();
        QCOMPARE(result, StepResult::wait());
        // The lease is no longer held when the step returns, so its caller must not go on using
        // the browser through it.
        QVERIFY(!held);
        QCOMPARE(slot.current_task, FormStage::pay);
        QCOMPARE(m_driver->find_elements(By::css, "div.layer-order-continue-agreements").size(), size_t(1));
        // The press went out before the stop: its outcome is the seller's to check.
        QCOMPARE(m_queue->items().at(0).status_text(), std::string(STATUS_NEEDS_CHECK));
    }

private:
    // A logged-in browser, as a run finds it; the browser's own current window is used as the slot's tab.
    void log_in()
    {
        // The site is opened first because cookies and storage can only be cleared for the page on
        // show. What a previous test left there would otherwise keep the browser logged in.
        m_driver->navigate(m_market.url("/"));
        m_driver->delete_all_cookies();
        m_driver->execute_script("localStorage.clear(); sessionStorage.clear();");
        m_driver->navigate(m_market.url("/login"));
        page::wait_for_element(*m_driver, By::css, "input[type='email']").send_keys(EMAIL);
        page::wait_for_element(*m_driver, By::css, "input[type='password']").send_keys(PASSWORD);
        page::wait_for_element(*m_driver, By::css, "div.login-btn-box button").click();
        // The return to the home page is the sign that the login went through; navigating to a
        // form before that could cut it off.
        QTRY_COMPARE(m_driver->current_url(), m_market.url("/"));
    }

    // Logs out from the browser's side by removing what it stores, where drop_login() acts on the
    // fixture. The refresh makes the page load once more without a login.
    void log_out_keeping_the_page(const std::string &path)
    {
        m_driver->navigate(m_market.url(path));
        m_driver->delete_all_cookies();
        m_driver->execute_script("localStorage.clear(); sessionStorage.clear();");
        m_driver->refresh();
    }

    // The item in the queue and its slot on the inventory page, as the runner opens it.
    RunnerSlot open_slot(const Json &item)
    {
        Json queued = item;
        queued["name"] = "Dunk Low";
        m_queue->add_item(vorn::test::item_from_fields(queued));
        // The item just added is the last one, and its index is count() - 1, so 0 for the first
        // item. The slot is filled from the stored item, so an item given as one size with a
        // quantity and one given as a list of variants both arrive as variants to fill.
        const QueueItem stored = m_queue->items().back();
        RunnerSlot slot;
        slot.pid = stored.product_id();
        slot.variants = stored.variants_to_fill();
        slot.total_quantity = stored.total_quantity();
        slot.queue_uid = stored.queue_uid();
        slot.initial_index = m_queue->count() - 1;
        slot.handle = m_driver->current_window_handle();
        m_driver->navigate(site::inventory_url(slot.pid, m_market.origin()));
        return slot;
    }

    // A slot whose form has reached the payment area.
    RunnerSlot at_payment()
    {
        RunnerSlot slot = open_slot(Json{{"id", PID}, {"size", "240"}, {"quantity", 1}});
        // This lease ends with the function, so the caller, or a thread it starts, can take its
        // own.
        BrowserLease lease(*m_driver, slot.handle);
        // The second step runs only if the first one succeeded. qFatal() ends the whole run, as
        // the QTest macros return without a value and cannot be used in a function that returns a
        // slot.
        if (m_workflow->run_step(lease, slot, *m_queue) != StepResult::go_on(FormStage::press_continue) ||
            m_workflow->run_step(lease, slot, *m_queue) != StepResult::go_on(FormStage::pay))
            qFatal("the form did not reach the payment area");
        return slot;
    }

    // The login plugin, as the macro is handed it for its re-login.
    Relogin *relogin() const { return &m_plugins->login(); }

    // The runner sleeps a toast's cooldown before the next press, long after the toast has gone.
    void sit_out_the_cooldown() { QTRY_VERIFY(m_driver->find_elements(By::css, "div#toast.toast.show").empty()); }

    // Reads the values from the page itself, in page order. A row without an input gives null and
    // is filtered out, so the result can be shorter than the list of rows.
    Json field_values()
    {
        return m_driver->execute_script(
            "return Array.from(document.querySelectorAll('div.inventory_size_item')).map(function (row) {"
            "  var field = row.querySelector('input.counter_quantity_input'); return field ? field.value : null;"
            "}).filter(function (value) { return value !== null; });");
    }

    // Sends the settings for the product to the fixture's control address. The tests call it
    // before they open the slot, so the form is loaded with the settings in place.
    void set_form(const Json &form)
    {
        Json body = form;
        body["product_id"] = PID;
        const auto reply = m_market.post("/__control/inventory_form", body.dump());
        if (reply.status != 200)
            qFatal("the shop refused the form settings: %s", reply.body.c_str());
    }

    void close_other_tabs(const std::string &keep)
    {
        for (const auto &handle : m_driver->window_handles())
        {
            if (handle == keep)
                continue;
            m_driver->switch_to_window(handle);
            m_driver->close_window();
        }
        // After a window is closed the session has no usable current window, so the kept one has
        // to be selected last.
        m_driver->switch_to_window(keep);
    }

    test::MarketplaceFixture m_market;
    // Declared before the references m_config and m_browser, which are taken from it. Members are
    // destroyed in reverse order, so the workflow and the plugins further down go before the
    // browser they work with.
    test::HeadlessBrowser m_headless;
    IniConfig &m_config = m_headless.config();
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_driver;
    // The plugins' own queue; the workflow's runs use m_queue.
    QueueManager m_plugins_queue;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<InMemoryCredentialStore> m_store;
    const QString m_queue_file = QDir(test::test_home()).filePath(QStringLiteral("queue.json"));
    std::unique_ptr<QueueManager> m_queue;
    std::unique_ptr<InventoryWorkflow> m_workflow;
    std::shared_ptr<test::LogCapture> m_log;
};

QTEST_GUILESS_MAIN(TestInventoryWorkflow)
#include "test_inventory_workflow.moc"
