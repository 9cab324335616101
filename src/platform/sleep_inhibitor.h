#pragma once

#include <memory>
#include <string>

namespace vorn
{
// Keeps the machine from going to sleep while held (the screen may still turn off). Whatever the
// system counts the hold against, a descriptor, a bus connection or a thread's state, ends with the
// process, so a VORN that dies releases it without running any code.
//
// No Qt here: the Windows adapter is compiled on every machine.
class SleepInhibitor
{
public:
    SleepInhibitor() = default;
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;
    virtual ~SleepInhibitor() = default;

    // False when the system refused at once. A hold asked of a bus service is answered later: its
    // outcome is logged then. Holding again while held does nothing.
    virtual bool hold(const std::string &reason) = 0;
    // Does nothing when nothing is held.
    virtual void release() = 0;
};

// The system's own: logind, else the desktop session, over D-Bus on Linux; a power assertion on
// macOS; the thread's execution state on Windows.
std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor();
} // namespace vorn
