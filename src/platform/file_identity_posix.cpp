/*
 * Fills a file's identity from a single stat call, so its four values come from one answer.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace vorn
{
std::optional<FileIdentity> file_identity(const std::filesystem::path &path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
#if defined(__APPLE__)
    const timespec &modified = status.st_mtimespec;
#else
    const timespec &modified = status.st_mtim;
#endif
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file_id = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::int64_t>(status.st_size);
    // Seconds are scaled before the nanoseconds are added: 2 s and 5 ns give 2000000005.
    identity.modified_ns = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    return identity;
}
} // namespace vorn
