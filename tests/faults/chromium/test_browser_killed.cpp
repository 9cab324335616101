#include "app/macro/macro_plugin.h"
#include "app/queue_manager.h"
#include "domain/queue_document.h"
#include "domain/queue_item.h"
#include "platform/app_paths.h"
#include "site/site.h"
#include "support/json_compare.h"
#include "support/log_capture.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include "support/process_tree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <set>

// Chrome or its chromedriver killed with SIGKILL while a macro run is mid-way: the run ends and says so,
// the queue keeps every item with a status that still means what it says, the browser reset brings a
// working browser back, and a new run finishes the work.

using namespace vorn;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
const QString PASSWORD = QStringLiteral("Pw-killed-browser-7731");
const std::string MACRO_LOGGER = "vorn.presentation.plugins.macro.macro_plugin.Plugin";
const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";

Json product(const std::string &id, const std::string &name) { return test::shop_product(id, name, {"240", "250"}); }

QueueRequest queue_item(const std::string &id, const std::string &name)
{
    return test::queue_request(id, name, {{"240", 2, 1}, {"250", 1, 2}});
}

// Invalid UTF-8 is replaced instead of making the dump throw, and file_line() dumps the same way,
// so the two strings can be compared directly.
std::string queue_line(const QueueSnapshot &items)
{
    return build_queue_document(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses the file and dumps it again, so its whitespace and indentation play no part in the
// comparison. A file that is missing or cannot be parsed gives an empty string, which lets a
// polling caller simply try again.
std::string file_line()
{
    QFile file(paths::QUEUE_STATE_FILE());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
    return document.is_discarded() ? std::string() : document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<pid_t> browser_processes()
{
    std::vector<pid_t> pids;
    // The prefix covers both chromium and chromedriver.
    for (const auto &process : test::descendants())
        if (process.name.starts_with("chrom"))
            pids.push_back(process.pid);
    return pids;
}
} // namespace

class TestBrowserKilled final : public QObject
{
    Q_OBJECT

    test::ShopPlugins m_shop{test::ShopPlugins::Credentials::in_memory};
    std::shared_ptr<test::LogCapture> m_log;

    QueueManager &queue() { return m_shop.queue(); }
    MacroPlugin &macro() { return m_shop.macro(); }
    std::string status_at(int index) { return queue().items().at(std::size_t(index)).status_text(); }

    void log_in()
    {
        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(m_shop.controller().is_logged_in(), 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        QCOMPARE(site::SITE_ORIGIN(), m_shop.market().origin());
        m_log = test::LogCapture::attach(MACRO_LOGGER);
    }

    // The shop gets its accounts and products before the plugins are built, so nothing left by the
    // previous row reaches them.
    void init()
    {
        m_shop.market().reset();
        m_shop.market().set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        m_shop.market().set_catalogue(Json::array({product("3001", "덩크 로우 블랙"), product("3002", "에어 포스 1")}));
        m_shop.market().set_toast_duration(800);
        m_shop.build();
        m_log->clear();
    }

    void cleanup()
    {
        m_shop.stop_running_macro();
        m_shop.drop_plugins();
        m_shop.browser().reset_driver();
        // The next row picks its victims from this program's descendants, so a browser still dying
        // here could be mistaken for the new one.
        QTRY_VERIFY_WITH_TIMEOUT(browser_processes().empty(), 10000);
    }

    void cleanupTestCase() { m_shop.stop(); }

    void killed_mid_run_data()
    {
        QTest::addColumn<QString>("victim");
        QTest::addColumn<bool>("inside_step"); // else while a refusal is waited out
        for (const char *victim : {"chromium", "chromedriver"})
        {
            const char *shown = QByteArray(victim) == "chromium" ? "Chrome" : "chromedriver";
            QTest::addRow("%s killed in a refusal's wait", shown) << QString::fromLatin1(victim) << false;
            QTest::addRow("%s killed inside a step", shown) << QString::fromLatin1(victim) << true;
        }
    }

    void killed_mid_run()
    {
        QFETCH(QString, victim);
        QFETCH(bool, inside_step);
        log_in();
        // The first item is confirmed at once; the second is refused turn after turn.
        m_shop.market().set_toasts("3002", std::vector<std::string>(30, CATEGORY_TOAST));
        m_shop.controller().add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));
        QSignalSpy status(&m_shop.controller(), &MainController::macro_status_changed);

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(status_at(0) == STATUS_COMPLETED && m_log->contains("상품 3002 - 슬롯 쿨다운 대기"),
                                 60000);
        if (inside_step)
        {
            // The next turn: its step drives the form right after the switch to the tab.
            m_log->clear();
            QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("상품 3002 - 탭 전환 완료"), 30000);
        }

        // The browser's process, or the driver between it and us, dies without a word.
        const std::vector<pid_t> before = browser_processes();
        const auto below = test::descendants();
        const std::vector<pid_t> drivers = test::pids_named(below, "chromedriver");
        std::vector<pid_t> victims;
        for (const auto &process : below)
        {
            const bool browser_main = process.name == "chromium" &&
                                      std::find(drivers.begin(), drivers.end(), process.parent) != drivers.end();
            if (victim == QLatin1String("chromedriver") ? process.name == "chromedriver" : browser_main)
                victims.push_back(process.pid);
        }
        QVERIFY(!victims.empty());
        for (const pid_t pid : victims)
            ::kill(pid, SIGKILL);
        QElapsedTimer since_kill;
        since_kill.start();

        // The run ends and says so.
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && !status.last().at(0).toBool(), 30000);
        qInfo("run ended %lld ms after the kill", since_kill.elapsed());
        QVERIFY(!m_shop.controller().is_macro_running());
        QVERIFY(!macro().is_running());

        // No item lost; a confirmed item stays confirmed, the other is still to do; the file says the same.
        QCOMPARE(queue().count(), 2);
        QCOMPARE(status_at(0), std::string(STATUS_COMPLETED));
        QCOMPARE(queue().items()[0].success_count(), 1);
        const std::string pending = status_at(1);
        QVERIFY2(pending == STATUS_WAITING || pending == STATUS_IN_PROGRESS, pending.c_str());
        QTRY_COMPARE(file_line(), queue_line(queue().items()));

        // "브라우저 초기화": a new browser, the seller logs in again and runs what is left.
        QVERIFY(m_shop.controller().reset_browser());
        QTRY_VERIFY_WITH_TIMEOUT(!m_shop.controller().is_browser_action_running(), 30000);
        QVERIFY(m_shop.browser().has_driver());
        QTRY_VERIFY_WITH_TIMEOUT(test::still_running(before).empty(), 10000);
        m_shop.market().set_toasts("3002", {CATEGORY_TOAST});
        log_in();
        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(!macro().is_running(), 60000);
        QTRY_VERIFY(!m_shop.controller().is_macro_running());

        for (const Json &item : Json(queue().items()))
            QCOMPARE(item["status"].get<std::string>(), std::string(STATUS_COMPLETED));
        VORN_COMPARE_JSON(m_shop.market().received()["confirmed"], (Json{{"3001", 1}, {"3002", 1}}));
        QTRY_COMPARE(file_line(), queue_line(queue().items()));
    }
};

QTEST_GUILESS_MAIN(TestBrowserKilled)
#include "test_browser_killed.moc"
