/*
 * Answers questions about processes from a snapshot of /proc: all_processes() parses the stat
 * lines of the numbered entries, descendants() and still_running() filter a fresh snapshot, and
 * pids_named() filters a list the caller already holds. Nothing is kept between calls. Take pids
 * from descendants() while the browser runs and give them to still_running() afterwards, because
 * an orphaned child gets a new parent and may no longer be found below the root.
 */
#pragma once

#include <QDir>
#include <QString>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// What /proc says about the processes below a given one, for checking that a browser and its
// driver are really gone.
namespace vorn::test
{
struct ProcessInfo
{
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;
    std::string name;
};

inline std::vector<ProcessInfo> all_processes()
{
    std::vector<ProcessInfo> processes;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
        {
            continue;
        }
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string line;
        if (!std::getline(stat, line))
        {
            // The process ended between the listing and this read.
            continue;
        }
        // The name may itself hold spaces and parentheses, so it runs from the first '(' to the
        // last ')': "42 (a) b) S 7" gives the name "a) b", state S and parent 7.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        {
            continue;
        }
        ProcessInfo info;
        info.pid = pid;
        info.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        rest >> info.state >> info.parent;
        processes.push_back(info);
    }
    return processes;
}

// Living (not zombie) processes below `root`, by any number of steps.
inline std::vector<ProcessInfo> descendants(pid_t root = getpid())
{
    const auto processes = all_processes();
    // Passes repeat until one adds no pid, since a child can be listed before its parent: with 20
    // below root 10 and 100 below 20, a list with 100 first adds 20 in one pass and 100 in the
    // next.
    std::set<pid_t> below{root};
    bool grew = true;
    while (grew)
    {
        grew = false;
        for (const ProcessInfo &process : processes)
        {
            if (below.count(process.parent) != 0 && below.insert(process.pid).second)
            {
                grew = true;
            }
        }
    }
    std::vector<ProcessInfo> found;
    for (const ProcessInfo &process : processes)
    {
        if (process.pid != root && below.count(process.pid) != 0 && process.state != 'Z')
        {
            found.push_back(process);
        }
    }
    return found;
}

// Those of `pids` that still run (zombies count as gone).
inline std::vector<pid_t> still_running(const std::vector<pid_t> &pids)
{
    std::vector<pid_t> running;
    for (const ProcessInfo &process : all_processes())
    {
        if (process.state != 'Z' && std::find(pids.begin(), pids.end(), process.pid) != pids.end())
        {
            running.push_back(process.pid);
        }
    }
    return running;
}

// Linux keeps at most 15 characters of the name in stat, so a longer `name` finds nothing.
inline std::vector<pid_t> pids_named(const std::vector<ProcessInfo> &processes, const std::string &name)
{
    std::vector<pid_t> pids;
    for (const ProcessInfo &process : processes)
    {
        if (process.name == name)
        {
            pids.push_back(process.pid);
        }
    }
    return pids;
}
} // namespace vorn::test
