#include "platform/executable_file.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <system_error>
#include <vector>

namespace vorn::program_location
{
std::filesystem::path executable_file()
{
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    // The path the program was started by, which may go through links and "..".
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(buffer.data(), error);
    return error ? std::filesystem::path() : path;
}
} // namespace vorn::program_location
