#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace vorn::test
{
// The longest stretch the calling thread (the interface thread) went without running its event loop,
// read off the ticks of a short timer: a click or a repaint would have waited that long. The thread must
// keep its event loop going while the meter runs (QTRY_* and QTest::qWait do).
class StallMeter final
{
public:
    explicit StallMeter(std::chrono::milliseconds tick = std::chrono::milliseconds(5))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { note(); });
    }

    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    // Stops the meter; the longest stretch in milliseconds, the one up to this call included (a call
    // that blocked right before it counts).
    qint64 stop()
    {
        note();
        m_timer.stop();
        return m_longest;
    }

private:
    void note()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
} // namespace vorn::test
