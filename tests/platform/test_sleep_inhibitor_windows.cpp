// The Windows sleep inhibitor: a hold is the calling thread's lasting execution state that keeps the
// system awake (not the one-off reset of the idle timer, which lets the machine sleep minutes later),
// and a release, or the inhibitor's end, gives it back.
#include "platform/sleep_inhibitor.h"

#include <QTest>

#include <windows.h>

namespace
{
// The thread's execution state as it stands: a call without ES_CONTINUOUS changes no lasting state
// and answers with the one before it.
EXECUTION_STATE current_state() { return SetThreadExecutionState(0); }

constexpr EXECUTION_STATE AWAKE = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
} // namespace

class TestSleepInhibitorWindows final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SetThreadExecutionState(ES_CONTINUOUS); }

    void a_hold_keeps_the_system_awake_until_released()
    {
        const auto inhibitor = vorn::make_system_sleep_inhibitor();
        QVERIFY(inhibitor->hold("매크로 실행 중"));
        QCOMPARE(current_state() & AWAKE, AWAKE);
        // The display may still turn off.
        QCOMPARE(current_state() & ES_DISPLAY_REQUIRED, EXECUTION_STATE{0});

        QVERIFY(inhibitor->hold("again"));
        inhibitor->release();
        QCOMPARE(current_state() & ES_SYSTEM_REQUIRED, EXECUTION_STATE{0});
        inhibitor->release();
        QCOMPARE(current_state() & ES_SYSTEM_REQUIRED, EXECUTION_STATE{0});
    }

    void the_end_of_the_inhibitor_releases_its_hold()
    {
        {
            const auto inhibitor = vorn::make_system_sleep_inhibitor();
            QVERIFY(inhibitor->hold("매크로 실행 중"));
            QCOMPARE(current_state() & AWAKE, AWAKE);
        }
        QCOMPARE(current_state() & ES_SYSTEM_REQUIRED, EXECUTION_STATE{0});
    }
};

QTEST_GUILESS_MAIN(TestSleepInhibitorWindows)
#include "test_sleep_inhibitor_windows.moc"
