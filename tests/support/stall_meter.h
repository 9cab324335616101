#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vorn::test
{
// The longest stretch the calling thread (the interface thread) went without running its event loop,
// read off the ticks of a short timer: a click or a repaint would have waited that long. The thread must
// keep its event loop going while the meter runs (QTRY_* and QTest::qWait do).
//
// On Linux the time the thread stood ready but waited for a free core (the scheduler's run-queue wait) is
// taken out of each stretch: on two cores beside two browsers that alone reaches tens of milliseconds, and
// it says nothing about the program. Time the thread spent blocked or busy still counts.
class StallMeter final
{
public:
    explicit StallMeter(std::chrono::milliseconds tick = std::chrono::milliseconds(5))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tick);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { note(); });
#if defined(__linux__)
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
#endif
    }

    ~StallMeter()
    {
#if defined(__linux__)
        if (m_schedstat >= 0)
            ::close(m_schedstat);
#endif
    }

    StallMeter(const StallMeter &) = delete;
    StallMeter &operator=(const StallMeter &) = delete;

    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_last_waited_ns = waited_for_a_core_ns();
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
        const long long waited_ns = waited_for_a_core_ns();
        const qint64 waited_ms = (waited_ns - m_last_waited_ns) / 1000000;
        m_longest = std::max(m_longest, now - m_last - waited_ms);
        m_last = now;
        m_last_waited_ns = waited_ns;
    }

    // The thread's run-queue wait so far (the second field of its schedstat); 0 where there is none.
    long long waited_for_a_core_ns() const
    {
#if defined(__linux__)
        char text[128] = {};
        if (m_schedstat >= 0 && ::pread(m_schedstat, text, sizeof text - 1, 0) > 0)
        {
            long long run_ns = 0;
            long long wait_ns = 0;
            if (std::sscanf(text, "%lld %lld", &run_ns, &wait_ns) == 2)
                return wait_ns;
        }
#endif
        return 0;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    long long m_last_waited_ns = 0;
#if defined(__linux__)
    int m_schedstat = -1;
#endif
};
} // namespace vorn::test
