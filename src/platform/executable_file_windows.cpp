/*
 * Asks Windows for the path of the process's own executable.
 */
#include "platform/executable_file.h"

#include <windows.h>

#include <string>

namespace vorn::program_location
{
std::filesystem::path executable_file()
{
    std::wstring path(32768, L'\0'); // the longest path Windows allows
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A failed call returns 0, which leaves the path empty.
    path.resize(length);
    return path;
}
} // namespace vorn::program_location
