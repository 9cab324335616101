#include "app/macro/inventory_workflow.h"
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "domain/queue_item.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "support/headless_browser.h"
#include "support/process_tree.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/shop_timings.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

// The whole program killed (SIGKILL) right after its final payment press, before any answer: the
// queue file already says "확인 필요", so after a restart "전체실행" pays nothing again.
//
// The test program runs itself as the child that is the program: its own plugins and controller over
// the parent's local shop (KREAM_SITE_ORIGIN) and data folder (HOME), both inherited; it logs in, queues
// one item and starts the run. The parent kills it as soon as the shop has taken the payment.

using namespace vorn;

namespace
{
const char *const CHILD_VARIABLE = "VORN_PAYMENT_KILL_CHILD";
const std::string EMAIL = "seller@example.com";
const std::string PASSWORD = "Pw-kill-only-5521";
const std::string PID = "3001";

int run_child(int argc, char **argv)
{
    // Never outlives the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication application(argc, argv);
    test::HeadlessBrowser browser;
    InMemoryCredentialStore store;
    PluginOptions options;
    options.login = test::local_shop_login_timings();
    options.macro = test::local_shop_macro_timings();
    options.credential_store = &store;
    QueueManager queue;
    PluginManager plugins(browser.manager(), browser.config(), queue, options);
    MainController controller(plugins);

    controller.start_credential_login(QString::fromStdString(EMAIL), QString::fromStdString(PASSWORD));
    const QDeadlineTimer deadline(120000);
    while (!controller.is_logged_in() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!controller.is_logged_in())
        return 3;
    controller.add_to_queue(test::queue_request(PID, "덩크 로우 블랙", {{"240", 1, 2}}));
    if (!controller.start_macro())
        return 4;
    std::puts("STARTED");
    std::fflush(stdout);
    return application.exec();
}
} // namespace

class TestPaymentKill final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        m_shop.market().set_accounts({{EMAIL, PASSWORD}});
        m_shop.market().set_catalogue(Json::array({test::shop_product(PID, "덩크 로우 블랙")}));
        // The answer comes long after the kill.
        m_shop.market().set_inventory_form(PID, Json{{"answer_delay_ms", 120000}});
        QFile::remove(paths::QUEUE_STATE_FILE());
    }

    void cleanupTestCase() { m_shop.stop(); }

    void killed_after_the_final_press_never_pays_again()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_shop.market().received_count("confirmed", PID) == 1 || child.state() != QProcess::Running, 180000);
        QCOMPARE(child.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        // What the next start reads.
        QueueManager on_disk(paths::QUEUE_STATE_FILE(), std::chrono::hours(1));
        QCOMPARE(on_disk.load_minimal(), 1);
        QCOMPARE(on_disk.items().at(0).status_text(), std::string(STATUS_NEEDS_CHECK));
        QVERIFY(!on_disk.items().at(0).payment_sent_at().empty());

        // The program started again, logged in, "전체실행".
        m_shop.build_over_the_saved_queue();
        QCOMPARE(m_shop.queue().count(), 1);
        m_shop.controller().start_credential_login(QString::fromStdString(EMAIL), QString::fromStdString(PASSWORD));
        QTRY_VERIFY_WITH_TIMEOUT(m_shop.controller().is_logged_in(), 60000);
        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(!m_shop.macro().is_running(), 60000);
        QTRY_VERIFY(!m_shop.controller().is_macro_running());
        QCOMPARE(m_shop.queue().items().at(0).status_text(), std::string(STATUS_NEEDS_CHECK));
        QCOMPARE(m_shop.market().received_count("confirmed", PID), 1);
    }

private:
    test::ShopPlugins m_shop{test::ShopPlugins::Credentials::in_memory};
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(CHILD_VARIABLE))
        return run_child(argc, argv);
    QCoreApplication application(argc, argv);
    TestPaymentKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_payment_kill.moc"
