#pragma once

#include <string>

namespace vorn
{
// Names the calling thread for debuggers, profilers and crash reports (cut to the system's limit,
// 15 bytes on Linux).
void name_current_thread(const std::string &name);
} // namespace vorn
