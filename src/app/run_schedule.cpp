/*
 * Holds at most one pending start time and polls the clock against it. schedule() sets m_due and
 * starts the timer; a tick then either sends a fresh countdown or, once the time has come, clears
 * the schedule and emits due. Whether a schedule waits is judged by m_due alone, so it is set and
 * reset together with the timer.
 */
#include "app/run_schedule.h"

#include "platform/logger.h"

#include <QTimer>

#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.run_schedule");
    return logger;
}

const QString TIME_FORMAT = QStringLiteral("HH:mm:ss");

std::string stamp(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}
} // namespace

RunSchedule::RunSchedule(Clock clock, std::chrono::milliseconds tick, QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    set_clock(std::move(clock), tick);
    // The wall clock is read on every tick rather than one timer set for the whole wait: a timer's
    // interval does not count the time the machine slept, the seller's clock time does.
    connect(m_timer, &QTimer::timeout, this, &RunSchedule::_on_tick);
}

RunSchedule::~RunSchedule() = default;

QDateTime RunSchedule::next_occurrence(const QDateTime &now, const QTime &at)
{
    // In the clock's own time zone: the seller means the clock on the wall.
    QDateTime next = now;
    next.setTime(at);
    // At 10:00, a wish for 09:00 first gives 09:00 today, already past, and so moves on a day.
    // addDays steps by calendar day, where adding 24 hours could shift the clock time across a
    // daylight saving change.
    if (next <= now)
        next = next.addDays(1);
    return next;
}

QString RunSchedule::remaining_text(std::chrono::seconds left)
{
    // The cast drops the seconds: 3930 s are 65 minutes, shown as "1시간 5분", and 59 s are 0
    // minutes.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
    if (minutes < 1)
        return QStringLiteral("1분 미만");
    const auto hours = minutes / 60;
    if (hours == 0)
        return QStringLiteral("%1분").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1시간").arg(hours);
    return QStringLiteral("%1시간 %2분").arg(hours).arg(minutes % 60);
}

QString RunSchedule::countdown_text(const QDateTime &due, const QDateTime &now)
{
    return QStringLiteral("예약 실행: %1 (남은 시간 %2)")
        .arg(due.toString(TIME_FORMAT), remaining_text(std::chrono::seconds(now.secsTo(due))));
}

QDateTime RunSchedule::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

void RunSchedule::set_clock(Clock clock, std::chrono::milliseconds tick)
{
    m_clock = std::move(clock);
    m_timer->setInterval(tick);
}

QDateTime RunSchedule::schedule(const QTime &at)
{
    // Must be read before m_due is set; replacing a waiting schedule then does not announce the
    // waiting again.
    const bool was_waiting = is_waiting();
    m_due = next_occurrence(now(), at);
    VLOG_INFO(log(), "예약 실행 설정: {}", stamp(*m_due));
    m_timer->start();
    if (!was_waiting)
        emit waiting_changed(true);
    emit countdown_changed(countdown_text());
    return *m_due;
}

void RunSchedule::cancel()
{
    if (!is_waiting())
        return;
    VLOG_INFO(log(), "예약 실행 취소: {}", stamp(*m_due));
    m_timer->stop();
    m_due.reset();
    emit waiting_changed(false);
}

QString RunSchedule::countdown_text() const { return m_due ? countdown_text(*m_due, now()) : QString(); }

void RunSchedule::_on_tick()
{
    if (!m_due)
        return;
    const QDateTime current = now();
    if (current < *m_due)
    {
        emit countdown_changed(countdown_text(*m_due, current));
        return;
    }
    VLOG_INFO(log(), "예약 시간 도달: {} (현재 {})", stamp(*m_due), stamp(current));
    m_timer->stop();
    // Cleared before the signals, so a slot that sets a new schedule does not have it wiped here.
    m_due.reset();
    emit waiting_changed(false);
    emit due();
}
} // namespace vorn
