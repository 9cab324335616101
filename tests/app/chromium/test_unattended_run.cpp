/*
 * Runs the real controller, macro and browser against the local shop and checks what the desktop
 * is asked for meanwhile: a sleep inhibitor for the length of the run and notifications about how
 * it went. The desktop is a fake that answers as logind and the notification service on the
 * private session bus of the tests. A table row names an ending and the expected messages; the
 * case logs in, queues items, starts the run, brings that ending about and compares the fake's
 * recorded calls with the row. The shop and the two log captures are shared by the rows, so state
 * is reset at the start of a row and again in cleanup.
 */
#include "app/unattended_run.h"
#include "domain/queue_item.h"
#include "platform/desktop_dbus.h"
#include "support/fake_desktop_services.h"
#include "support/log_capture.h"
#include "support/process_tree.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QTest>

#include <csignal>

using namespace vorn;
using test::FakeDesktopServices;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
const QString PASSWORD = QStringLiteral("Pw-unattended-7731");
const std::string MACRO_LOGGER = "vorn.presentation.plugins.macro.macro_plugin.Plugin";
const std::string UNATTENDED_LOGGER = "vorn.application.unattended_run";
const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";

// Size 240 with a quantity of 2, which the expected notification shows as "240 x2".
QueueRequest queue_item(const std::string &id, const std::string &name)
{
    return test::queue_request(id, name, {{"240", 2, 2}});
}

enum class Ending
{
    all_done,
    all_done_with_both_switches_off,
    stopped,
    relogin_failed,
    browser_killed,
};
} // namespace

class TestUnattendedRun final : public QObject
{
    Q_OBJECT

private:
    test::ShopPlugins m_shop;
    // Both captures stay attached for all rows and are cleared after the plugins are built, since
    // the case counts exact numbers of lines.
    std::shared_ptr<test::LogCapture> m_macro_log;
    std::shared_ptr<test::LogCapture> m_log;

    // The summaries and bodies the desktop was asked to show, in order.
    static QStringList notifications(const FakeDesktopServices &fake)
    {
        QStringList shown;
        // In the desktop's Notify call the arguments are the program name, the replaced id, the
        // icon, the summary and the body, so 3 and 4 are the two texts.
        for (const auto &call : fake.calls_to(QStringLiteral("notifications")))
            shown << call.arguments.at(3).toString() + QStringLiteral(" | ") + call.arguments.at(4).toString();
        return shown;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!FakeDesktopServices::bus_address().isEmpty(), "the tests run on a private session bus");
        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        m_macro_log = test::LogCapture::attach(MACRO_LOGGER);
        m_log = test::LogCapture::attach(UNATTENDED_LOGGER);
    }

    void cleanup()
    {
        // The shop's configuration outlives the rows: a row that turned the switches off leaves them
        // at their defaults again.
        m_shop.config().assign_section(UnattendedRun::SECTION, {});
        // Also runs after a failed row, where the macro may still be working: it is stopped before
        // the plugins it runs in are dropped.
        m_shop.stop_running_macro();
        m_shop.drop_plugins();
        m_shop.close_other_windows();
    }

    void cleanupTestCase() { m_shop.stop(); }

    void a_run_is_kept_awake_and_told_from_start_to_end_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("held");

        const QString item_done = QStringLiteral("VORN 보관 신청 완료 | 덩크 로우 블랙 (240 x2)");
        QTest::newRow("all done") << Ending::all_done
                                  << QStringList{item_done,
                                                 QStringLiteral("VORN 매크로 완료 | 모든 항목을 처리했습니다. "
                                                                "완료 1건, 남은 항목 0건")}
                                  << true;
        QTest::newRow("both switches off") << Ending::all_done_with_both_switches_off << QStringList() << false;
        QTest::newRow("stopped") << Ending::stopped
                                 << QStringList{QStringLiteral(
                                        "VORN 매크로 중단 | 사용자가 중단했습니다. 완료 0건, 남은 항목 1건")}
                                 << true;
        // The two below take the login and then the browser away: last.
        QTest::newRow("re-login failed") << Ending::relogin_failed
                                         << QStringList{QStringLiteral("VORN 매크로 중단 | 자동 재로그인에 실패해 "
                                                                       "중단했습니다. 완료 0건, 남은 항목 1건")}
                                         << true;
        // The item completed before the start gives the 1 done and the refused 3001 the 1 left. No
        // message tells of the completed one, as it was not done in this run.
        QTest::newRow("browser killed") << Ending::browser_killed
                                        << QStringList{QStringLiteral("VORN 매크로 중단 | 브라우저가 종료되어 "
                                                                      "중단했습니다. 완료 1건, 남은 항목 1건")}
                                        << true;
    }

    void a_run_is_kept_awake_and_told_from_start_to_end()
    {
        QFETCH(Ending, ending);
        QFETCH(QStringList, shown);
        QFETCH(bool, held);

        m_shop.market().reset();
        m_shop.market().set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        m_shop.market().set_catalogue(
            Json::array({test::shop_product("3001", "덩크 로우 블랙"), test::shop_product("3002", "에어 포스 1")}));
        m_shop.market().set_toast_duration(800);
        m_shop.build();
        m_macro_log->clear();
        m_log->clear();

        FakeDesktopServices fake(FakeDesktopServices::logind | FakeDesktopServices::notifications);
        QVERIFY(fake.ok());
        const QString bus = FakeDesktopServices::bus_address();
        MainController &controller = m_shop.controller();
        UnattendedRun &unattended = controller.unattended_run();
        // Replaced before the run starts, so that the hold and the messages go to the fake. Both
        // bus addresses of the inhibitor name the same private bus.
        unattended.set_services(std::make_unique<DbusSleepInhibitor>(DbusBuses{bus, bus}),
                                std::make_unique<DbusNotifier>(bus));
        QVERIFY(unattended.keep_awake() && unattended.notifications()); // the defaults
        if (ending == Ending::all_done_with_both_switches_off)
        {
            // The setters write through to the configuration, which the comparison below reads
            // back.
            unattended.set_keep_awake(false);
            unattended.set_notifications(false);
            QCOMPARE(m_shop.config().get(UnattendedRun::SECTION, UnattendedRun::KEEP_AWAKE_KEY), QStringLiteral("no"));
        }

        controller.start_credential_login(EMAIL, PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(controller.is_logged_in(), 30000);
        // The two all-done endings need the item to go through; the other three need a run that is
        // still busy when the ending strikes, so the shop refuses 3001 up to 30 times.
        const bool waits = ending != Ending::all_done && ending != Ending::all_done_with_both_switches_off;
        if (waits)
            m_shop.market().set_toasts("3001", std::vector<std::string>(30, CATEGORY_TOAST));
        controller.add_to_queue(queue_item("3001", "덩크 로우 블랙"));
        if (ending == Ending::browser_killed)
        {
            controller.get_queue_manager().add_item(test::completed_item(queue_item("3002", "에어 포스 1")));
        }
        // Removed after the login, which itself writes the keyring; with the entry gone, the run
        // has nothing to log in with once the shop drops the session.
        if (ending == Ending::relogin_failed)
            test::off_the_interface_thread([this] { m_shop.store().remove_entry(); });

        QVERIFY(controller.start_macro());
        if (waits)
        {
            // This line shows that 3001 was refused and the run sits in its wait, so the ending
            // hits a known point and not the start-up.
            QTRY_VERIFY_WITH_TIMEOUT(m_macro_log->contains("상품 3001 - 슬롯 쿨다운 대기"), 30000);
            QTRY_COMPARE(fake.held(), 1); // held while the run works
            // A stop comes from the user's side, a dropped login from the shop's and a killed
            // browser from the system's. The kill looks at descendants of this test process alone,
            // so another Chromium on the machine is left running.
            if (ending == Ending::stopped)
                QVERIFY(controller.stop_macro());
            else if (ending == Ending::relogin_failed)
                m_shop.market().drop_login();
            else
                for (const auto &process : test::descendants())
                    if (process.name.starts_with("chrom"))
                        ::kill(process.pid, SIGKILL);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_shop.macro().is_running() && !controller.is_macro_running(), 60000);

        // The calls arrive over the bus some time after the run has ended, hence the polling here
        // and for the released hold.
        QTRY_COMPARE(notifications(fake), shown);
        QTRY_COMPARE(fake.held(), 0);
        const auto inhibits = fake.calls_to(QStringLiteral("logind"));
        QCOMPARE(inhibits.size(), std::size_t(held ? 1 : 0));
        if (held)
        {
            // Taken before anything was told, and given back with the run's end.
            QCOMPARE(fake.calls().front().service, QStringLiteral("logind"));
            QCOMPARE(m_log->count("info 절전 방지 시작: 매크로가 끝날 때까지 시스템 절전을 막습니다."), 1L);
            QCOMPARE(m_log->count("info 절전 방지 해제"), 1L);
        }
        // The polling above ends at the first match, so a message too many would slip by unless
        // the lists are compared again after a pause.
        QTest::qWait(300); // nothing more arrives
        QCOMPARE(notifications(fake), shown);
        QCOMPARE(fake.calls_to(QStringLiteral("logind")).size(), inhibits.size());

        if (ending == Ending::browser_killed)
            m_shop.browser().reset_driver();
        // The configuration outlives the controller; the next case starts from the defaults.
        m_shop.config().assign_section(UnattendedRun::SECTION, {});
    }
};

QTEST_GUILESS_MAIN(TestUnattendedRun)
#include "test_unattended_run.moc"
