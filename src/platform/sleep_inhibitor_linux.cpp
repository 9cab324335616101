/*
 * Makes the D-Bus inhibitor the system's own on Linux.
 */
#include "platform/desktop_dbus.h"
#include "platform/sleep_inhibitor.h"

namespace vorn
{
std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor() { return std::make_unique<DbusSleepInhibitor>(); }
} // namespace vorn
