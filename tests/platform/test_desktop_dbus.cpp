#include "platform/desktop_dbus.h"
#include "support/fake_desktop_services.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <string_view>

using namespace vorn;
using test::FakeDesktopServices;

namespace
{
const std::string DESKTOP_LOGGER = "vorn.infrastructure.desktop";
const char *const HOLDER_CHILD_ARGUMENT = "--hold-sleep-inhibitor";
// Non-ASCII on purpose of coverage: it goes in as a UTF-8 std::string and must reach the service
// as this same QString.
const QString REASON = QStringLiteral("매크로 실행 중");
const QString UNREACHABLE = QStringLiteral("unix:path=/nonexistent/vorn-no-bus");

// Both roles are played on one bus, so a single fake can offer logind and the session services
// together. With false, just the first address, the system one, leads nowhere; the session address
// stays valid.
DbusBuses test_buses(bool system_reachable = true)
{
    return DbusBuses{system_reachable ? FakeDesktopServices::bus_address() : UNREACHABLE,
                     FakeDesktopServices::bus_address()};
}

// A VORN that holds the inhibitor and is then killed: it runs no code of its own on the way out.
int run_holder_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    DbusSleepInhibitor inhibitor(test_buses());
    inhibitor.hold(REASON.toStdString());
    // The grant arrives while the event loop runs, so a 10 ms timer polls for it instead of
    // checking once after hold().
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &application, [&] {
        if (!inhibitor.is_held())
            return;
        // Stopping the timer first keeps the line from being printed again on the next tick.
        ready.stop();
        std::fputs("held\n", stdout);
        // Standard output is a pipe here and therefore buffered; without the flush the parent
        // would wait for a line that never comes.
        std::fflush(stdout);
    });
    ready.start(10);
    // Keeps the inhibitor in scope and the process alive until the parent kills it.
    return QCoreApplication::exec();
}
} // namespace

class TestDesktopDbus final : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase attaches it; init() relies on that having succeeded.
    std::shared_ptr<test::LogCapture> m_log;

private slots:
    void initTestCase()
    {
        QVERIFY2(!FakeDesktopServices::bus_address().isEmpty(), "the tests run on a private session bus");
        m_log = test::LogCapture::attach(DESKTOP_LOGGER);
    }

    // Qt Test calls this before every data row as well, so a count of one means one line in that
    // row.
    void init() { m_log->clear(); }

    void hold_takes_the_first_service_that_answers_and_release_gives_it_back_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<bool>("system_reachable");
        QTest::addColumn<QString>("taker");
        QTest::addColumn<QVariantList>("arguments");
        // Empty where giving back involves no method call: logind's lock ends when its descriptor
        // is closed, so that row checks just the fake's held count.
        QTest::addColumn<QString>("release_member");

        // The services are bit flags, so a row can take one away: all & ~logind leaves the
        // screensaver and GNOME's session manager, and the screensaver must win.
        const int all =
            FakeDesktopServices::logind | FakeDesktopServices::screensaver | FakeDesktopServices::gnome_session;
        QTest::newRow("logind's sleep lock")
            << all << true << QStringLiteral("logind")
            << QVariantList{QStringLiteral("sleep:idle"), QStringLiteral("VORN"), REASON, QStringLiteral("block")}
            << QString();
        const QVariantList screensaver{QStringLiteral("VORN"), REASON};
        QTest::newRow("no logind: the session's screensaver")
            << (all & ~FakeDesktopServices::logind) << true << QStringLiteral("screensaver") << screensaver
            << QStringLiteral("UnInhibit");
        // The fake still offers logind here, but the inhibitor's system address is unreachable, so
        // it has to move on to the session bus.
        QTest::newRow("no system bus: the session's screensaver")
            << all << false << QStringLiteral("screensaver") << screensaver << QStringLiteral("UnInhibit");
        QTest::newRow("GNOME's session manager last")
            << int(FakeDesktopServices::gnome_session) << true << QStringLiteral("gnome")
            << QVariantList{QStringLiteral("VORN"), 0U, REASON, 12U} << QStringLiteral("Uninhibit");
    }

    // Follows one inhibitor through hold, a repeated hold, grant and release, comparing its own
    // state with what the fake recorded at both ends.
    void hold_takes_the_first_service_that_answers_and_release_gives_it_back()
    {
        QFETCH(int, services);
        QFETCH(bool, system_reachable);
        QFETCH(QString, taker);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, release_member);

        FakeDesktopServices fake(services);
        QVERIFY(fake.ok());
        DbusSleepInhibitor inhibitor(test_buses(system_reachable));
        QVERIFY(inhibitor.hold(REASON.toStdString()));
        QVERIFY(inhibitor.hold(REASON.toStdString())); // held already: not asked twice
        QTRY_VERIFY(inhibitor.is_held());
        QCOMPARE(fake.held(), 1);
        const auto calls = fake.calls_to(taker);
        // Two hold() calls must have led to one request; a second one would show up here even if
        // the held count were right.
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(calls[0].member, QStringLiteral("Inhibit"));
        QCOMPARE(calls[0].arguments, arguments);
        // The log names logind briefly but the session services by their full bus names, hence the
        // mapping from the row's short taker name.
        QCOMPARE(m_log->count("info 절전 방지 적용: " + std::string(taker == QStringLiteral("logind") ? "logind"
                                                                    : taker == QStringLiteral("screensaver")
                                                                        ? "org.freedesktop.ScreenSaver"
                                                                        : "org.gnome.SessionManager")),
                 1L);

        inhibitor.release();
        QVERIFY(!inhibitor.is_held());
        // is_held() turns false at once, while the fake learns of the release later, so this one
        // is polled.
        QTRY_COMPARE(fake.held(), 0);
        if (!release_member.isEmpty())
        {
            const auto after = fake.calls_to(taker);
            // The fake's record keeps the earlier Inhibit at index 0, which puts the release at
            // index 1.
            QCOMPARE(after.size(), std::size_t(2));
            QCOMPARE(after[1].member, release_member);
            QCOMPARE(after[1].arguments, QVariantList{101U}); // the cookie the fake granted
        }
    }

    void a_grant_that_arrives_after_its_release_is_given_back_data()
    {
        QTest::addColumn<int>("services");
        QTest::addColumn<bool>("system_reachable");
        QTest::newRow("logind") << int(FakeDesktopServices::logind) << true;
        // The system bus is cut off so that the request goes to the session's screensaver, whose
        // grants are returned by a call.
        QTest::newRow("screensaver") << int(FakeDesktopServices::screensaver) << false;
    }

    // Hold, release and hold again before any answer: the first grant goes back, the second is kept.
    void a_grant_that_arrives_after_its_release_is_given_back()
    {
        QFETCH(int, services);
        QFETCH(bool, system_reachable);
        FakeDesktopServices fake(services);
        QVERIFY(fake.ok());
        DbusSleepInhibitor inhibitor(test_buses(system_reachable));
        // Nothing here waits between the three calls, so the first request is still under way when
        // it is released.
        inhibitor.hold(REASON.toStdString());
        inhibitor.release();
        inhibitor.hold(REASON.toStdString());
        QTRY_VERIFY(inhibitor.is_held());
        // With logind there are two Inhibit calls, as the surplus lock goes back without a call.
        // With the screensaver there are two Inhibit calls plus one UnInhibit, making three.
        QTRY_COMPARE(fake.calls().size(), std::size_t(system_reachable ? 2 : 3)); // two grants (and one return)
        QCOMPARE(fake.held(), 1);
        inhibitor.release();
        QTRY_COMPARE(fake.held(), 0);
    }

    void no_service_gives_no_error_and_one_log_line()
    {
        // Zero sets no service flag: the session bus can be reached, but no inhibiting service
        // answers on it.
        FakeDesktopServices fake(0);
        DbusSleepInhibitor inhibitor(test_buses(false));
        for (int round = 0; round < 2; ++round)
        {
            // True does not mean a lock was granted: hold() returns it here although no service
            // exists. is_held() is what tells.
            QVERIFY(inhibitor.hold(REASON.toStdString()));
            // In the second round the line from the first is still in the log, so this passes
            // immediately; a repeated warning is caught by the wait and recount after the loop.
            QTRY_COMPARE(m_log->count("warning 절전 방지를 사용할 수 없습니다: 응답하는 절전 억제 서비스가 없습니다."),
                         1L);
            inhibitor.release();
        }
        QTest::qWait(200);
        QCOMPARE(m_log->count("warning 절전 방지를 사용할 수 없습니다: 응답하는 절전 억제 서비스가 없습니다."), 1L);
        QVERIFY(!inhibitor.is_held());

        DbusNotifier notifier(FakeDesktopServices::bus_address());
        notifier.notify(QStringLiteral("제목"), QStringLiteral("본문"));
        notifier.notify(QStringLiteral("제목"), QStringLiteral("본문"));
        // Just the start of the line is matched, which leaves the wording of the cause open. Two
        // notifications must still give one warning.
        QTRY_COMPARE(m_log->count_starting("warning 데스크톱 알림을 보낼 수 없습니다: "), 1L);
        QTest::qWait(200);
        QCOMPARE(m_log->count_starting("warning 데스크톱 알림"), 1L);
    }

    // The system, not VORN, gives the lock back when VORN dies: its descriptor closes with the process.
    void a_killed_holder_leaves_no_lock()
    {
        FakeDesktopServices fake(FakeDesktopServices::logind);
        QVERIFY(fake.ok());
        QProcess child;
        // Leaves the child's standard output readable for the "held" line, while its error output
        // goes straight to the test's own.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(HOLDER_CHILD_ARGUMENT)});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 20000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));
        // Makes sure there was a lock to lose; otherwise the zero after the kill would prove
        // nothing.
        QCOMPARE(fake.held(), 1);
        // On Unix this is SIGKILL, so no destructor or release() runs in the child.
        child.kill();
        QVERIFY(child.waitForFinished());
        QTRY_COMPARE(fake.held(), 0);
    }

    void notify_sends_the_title_and_body()
    {
        FakeDesktopServices fake(FakeDesktopServices::notifications);
        QVERIFY(fake.ok());
        DbusNotifier notifier(FakeDesktopServices::bus_address());
        notifier.notify(QStringLiteral("VORN 보관 신청 완료"), QStringLiteral("덩크 로우 블랙 (240 x 2)"));
        QTRY_COMPARE(fake.calls().size(), std::size_t(1));
        const auto &call = fake.calls().front();
        QCOMPARE(call.member, QStringLiteral("Notify"));
        // Compares arguments 0 to 5 as one list, types included in how they are written (0U, an
        // empty QStringList). Argument 6 is left unchecked and 7 is compared separately.
        QCOMPARE(call.arguments.mid(0, 6),
                 (QVariantList{QStringLiteral("VORN"), 0U, QString(), QStringLiteral("VORN 보관 신청 완료"),
                               QStringLiteral("덩크 로우 블랙 (240 x 2)"), QStringList()}));
        QCOMPARE(call.arguments.at(7).toInt(), -1);
        // Gives a late warning time to arrive before the log is required to be empty.
        QTest::qWait(100);
        QVERIFY(m_log->lines().empty());
    }
};

// The child role is chosen before any application object exists, because run_holder_child creates
// its own and a process may have just one. The string_view makes the comparison one of text, not
// of pointers.
int main(int argc, char **argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == HOLDER_CHILD_ARGUMENT)
        return run_holder_child(argc, argv);
    QCoreApplication application(argc, argv);
    TestDesktopDbus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_dbus.moc"
