#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace vorn
{
// A run of the whole queue set for a time of day, today or tomorrow. It lives only as long as the
// program: nothing of it is written anywhere, so closing VORN drops it.
//
// Lives on the interface thread. It does not start the run itself: `due` tells the window, which then
// does exactly what the "전체실행" button does, with the same checks and messages.
class RunSchedule final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunSchedule)

public:
    // The local wall clock; tests give one of their own.
    using Clock = std::function<QDateTime()>;

    // How often the clock is read while a schedule waits: the countdown moves once a second.
    static constexpr std::chrono::milliseconds DEFAULT_TICK{1000};

    // `clock` empty means the system's local time.
    explicit RunSchedule(Clock clock = {}, std::chrono::milliseconds tick = DEFAULT_TICK, QObject *parent = nullptr);
    ~RunSchedule() override;

    // When `at` next comes after `now`: today when it is later than now, else tomorrow. A time equal
    // to now, to the second, is tomorrow as well, so a schedule never fires the moment it is set.
    static QDateTime next_occurrence(const QDateTime &now, const QTime &at);
    // "예약 실행: 09:00:00 (남은 시간 12분)". What is left is counted down in whole minutes, rounded
    // down: "1시간 5분" from an hour on ("2시간" on the hour), "1분 미만" in the last minute.
    static QString countdown_text(const QDateTime &due, const QDateTime &now);
    // The remaining part alone: "1시간 5분", "12분", "1분 미만".
    static QString remaining_text(std::chrono::seconds left);

    // Sets the run for the next `at` (replacing a schedule that waits) and returns when it is due.
    QDateTime schedule(const QTime &at);
    // Drops a waiting schedule; nothing happens when none waits.
    void cancel();

    bool is_waiting() const { return m_due.has_value(); }
    std::optional<QDateTime> due_at() const { return m_due; }
    // The countdown line for now; empty when nothing waits.
    QString countdown_text() const;
    QDateTime now() const;

    // For a test: another clock and pace. Only while nothing waits.
    void set_clock(Clock clock, std::chrono::milliseconds tick);

signals:
    // A schedule started or stopped waiting, whether cancelled or due. While it waits the machine
    // should not go to sleep, or the run would not start.
    void waiting_changed(bool waiting);
    // The countdown line changed (once a tick while waiting).
    void countdown_changed(const QString &text);
    // The time has come; the schedule no longer waits when this is emitted.
    void due();

private:
    void _on_tick();

    Clock m_clock;
    QTimer *m_timer = nullptr;
    std::optional<QDateTime> m_due;
};
} // namespace vorn
