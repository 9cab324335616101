#include "platform/append_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

namespace vorn
{
int open_for_append(const std::filesystem::path &path)
{
    // Append access without write access is Windows' O_APPEND: the system puts each write at the end.
    // A file opened for writing would write at its own position, over lines another process added.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (descriptor < 0)
        CloseHandle(file);
    return descriptor;
}

void close_descriptor(int descriptor) { _close(descriptor); }
} // namespace vorn
