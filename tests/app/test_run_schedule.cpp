// The scheduled run of the whole queue on a clock of the test's own: when a time of day next comes,
// what the countdown says, and that a schedule fires once when due and never once cancelled.
#include "app/run_schedule.h"

#include <QSignalSpy>
#include <QTest>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
QDateTime at(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// A clock the test moves by hand, read by the schedule on a fast tick.
struct HandClock
{
    QDateTime now = at(2026, 12, 16, 8, 59);
    RunSchedule::Clock clock()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestRunSchedule final : public QObject
{
    Q_OBJECT

private slots:
    void next_occurrence_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("later today") << at(2026, 12, 16, 8, 59) << QTime(9, 0) << at(2026, 12, 16, 9, 0);
        QTest::newRow("one second ahead") << at(2026, 12, 16, 8, 59, 59) << QTime(9, 0) << at(2026, 12, 16, 9, 0);
        QTest::newRow("the very second is tomorrow") << at(2026, 12, 16, 9, 0) << QTime(9, 0) << at(2026, 12, 17, 9, 0);
        QTest::newRow("earlier means tomorrow") << at(2026, 12, 16, 9, 0, 1) << QTime(9, 0) << at(2026, 12, 17, 9, 0);
        QTest::newRow("midnight is tomorrow") << at(2026, 12, 16, 23, 59, 59) << QTime(0, 0) << at(2026, 12, 17, 0, 0);
        QTest::newRow("over the year's end") << at(2026, 12, 31, 22, 0) << QTime(7, 30) << at(2027, 1, 1, 7, 30);
        QTest::newRow("over a month's end") << at(2027, 2, 28, 12, 0) << QTime(11, 0) << at(2027, 3, 1, 11, 0);
    }

    void next_occurrence()
    {
        QFETCH(QDateTime, now);
        QFETCH(QTime, time);
        QFETCH(QDateTime, expected);
        QCOMPARE(RunSchedule::next_occurrence(now, time), expected);
    }

    void countdown_text_data()
    {
        QTest::addColumn<int>("seconds_left");
        QTest::addColumn<QString>("expected");
        const auto line = [](const char *left) {
            return QStringLiteral("예약 실행: 09:00:00 (남은 시간 %1)").arg(QString::fromUtf8(left));
        };
        QTest::newRow("twelve minutes and a half") << 12 * 60 + 30 << line("12분");
        QTest::newRow("exactly one minute") << 60 << line("1분");
        QTest::newRow("59 seconds") << 59 << line("1분 미만");
        QTest::newRow("the last second") << 1 << line("1분 미만");
        QTest::newRow("59 minutes 59 seconds") << 3599 << line("59분");
        QTest::newRow("on the hour") << 3600 << line("1시간");
        QTest::newRow("hour and minutes") << 3600 + 5 * 60 + 59 << line("1시간 5분");
        QTest::newRow("almost a day") << 24 * 3600 - 1 << line("23시간 59분");
    }

    void countdown_text()
    {
        QFETCH(int, seconds_left);
        QFETCH(QString, expected);
        const QDateTime due = at(2026, 12, 17, 9, 0);
        QCOMPARE(RunSchedule::countdown_text(due, due.addSecs(-seconds_left)), expected);
    }

    // One minute ahead on the hand clock: the countdown moves with the clock, the schedule fires once
    // when the clock reaches the time, and no more.
    void fires_once_when_the_clock_reaches_the_time()
    {
        HandClock hand;
        RunSchedule schedule(hand.clock(), 5ms);
        QSignalSpy waiting(&schedule, &RunSchedule::waiting_changed);
        QSignalSpy countdown(&schedule, &RunSchedule::countdown_changed);
        QSignalSpy due(&schedule, &RunSchedule::due);

        QCOMPARE(schedule.schedule(QTime(9, 0)), at(2026, 12, 16, 9, 0));
        QVERIFY(schedule.is_waiting());
        QCOMPARE(schedule.countdown_text(), QStringLiteral("예약 실행: 09:00:00 (남은 시간 1분)"));
        hand.now = hand.now.addSecs(30);
        QTRY_COMPARE(countdown.last().at(0).toString(), QStringLiteral("예약 실행: 09:00:00 (남은 시간 1분 미만)"));
        QCOMPARE(due.count(), 0);

        hand.now = at(2026, 12, 16, 9, 0);
        QTRY_COMPARE(due.count(), 1);
        QVERIFY(!schedule.is_waiting());
        QCOMPARE(schedule.countdown_text(), QString());
        QTest::qWait(50);
        QCOMPARE(due.count(), 1);
        QCOMPARE(waiting.count(), 2);
        QCOMPARE(waiting.at(0).at(0).toBool(), true);
        QCOMPARE(waiting.at(1).at(0).toBool(), false);
    }

    // A machine that slept past the time runs the queue when it wakes, not never.
    void a_clock_that_jumped_past_the_time_fires()
    {
        HandClock hand;
        RunSchedule schedule(hand.clock(), 5ms);
        QSignalSpy due(&schedule, &RunSchedule::due);
        schedule.schedule(QTime(9, 0));
        hand.now = at(2026, 12, 16, 11, 30);
        QTRY_COMPARE(due.count(), 1);
    }

    void cancel_and_replace()
    {
        HandClock hand;
        RunSchedule schedule(hand.clock(), 5ms);
        QSignalSpy waiting(&schedule, &RunSchedule::waiting_changed);
        QSignalSpy due(&schedule, &RunSchedule::due);

        schedule.schedule(QTime(9, 0));
        // A new time replaces the waiting one without a gap in the waiting state.
        QCOMPARE(schedule.schedule(QTime(8, 0)), at(2026, 12, 17, 8, 0));
        QCOMPARE(waiting.count(), 1);
        QCOMPARE(*schedule.due_at(), at(2026, 12, 17, 8, 0));

        schedule.cancel();
        QVERIFY(!schedule.is_waiting());
        QCOMPARE(waiting.count(), 2);
        QCOMPARE(waiting.last().at(0).toBool(), false);
        hand.now = at(2026, 12, 18, 0, 0);
        QTest::qWait(50);
        QCOMPARE(due.count(), 0);

        schedule.cancel();
        QCOMPARE(waiting.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRunSchedule)
#include "test_run_schedule.moc"
