#pragma once

#include <QString>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#endif

// Whether a process of the given id still runs, on any system. A zombie (ended, not yet reaped) is
// not running.
namespace vorn::test
{
inline bool process_alive(long long id)
{
#if defined(Q_OS_WIN)
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    if (::kill(static_cast<pid_t>(id), 0) != 0)
        return false;
#if defined(__linux__)
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (std::getline(stat, line))
    {
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return false;
    }
#endif
    return true;
#endif
}
} // namespace vorn::test
