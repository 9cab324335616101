#pragma once

// Figures the tests and the benchmarks take of a run: the middle of a set of timings and what this
// process holds in memory.
#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::test
{
// The middle value; for an even count, the mean of the two middle ones. 0 for no values.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// A "kB" field of /proc/self/status ("VmHWM:", "VmRSS:", ...), or -1 where there is none.
inline long status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
    {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The most this process has held in memory so far, in KiB, or -1 where the system does not say.
inline long peak_rss_kib() { return status_kib("VmHWM:"); }
} // namespace vorn::test
