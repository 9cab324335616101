#include "platform/file_identity.h"

#include <windows.h>

namespace vorn
{
std::optional<FileIdentity> file_identity(const std::filesystem::path &path)
{
    // Opened for its attributes only, sharing everything, so a running browser does not stand in the way.
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!read)
        return std::nullopt;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
    };
    FileIdentity identity;
    identity.device = information.dwVolumeSerialNumber;
    identity.file_id = join(information.nFileIndexHigh, information.nFileIndexLow);
    identity.size = static_cast<std::int64_t>(join(information.nFileSizeHigh, information.nFileSizeLow));
    // In 100-nanosecond steps since 1601; only equality matters here.
    identity.modified_ns = static_cast<std::int64_t>(
        join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime) * 100);
    return identity;
}
} // namespace vorn
