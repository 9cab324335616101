#pragma once

#include <filesystem>

// The running program's own executable file as the operating system names it, asked of the system
// itself: each system has its own way, in executable_file_<system>.cpp. No Qt here, so that the Windows
// way is compiled on every machine (see tests/CMakeLists.txt).
namespace vorn::program_location
{
// Absolute and, where the system offers it, with every symbolic link resolved; empty when the system
// cannot tell.
std::filesystem::path executable_file();
} // namespace vorn::program_location
