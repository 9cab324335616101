/*
 * Resolves the kernel's link to the running executable into a canonical path; a failure gives an
 * empty path.
 */
#include "platform/executable_file.h"

#include <system_error>

namespace vorn::program_location
{
std::filesystem::path executable_file()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}
} // namespace vorn::program_location
