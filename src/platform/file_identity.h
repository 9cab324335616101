#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What tells one file from another at the same path: the file system's own identity of the file, its
// size and the time of its last change, asked of the system itself (file_identity_<system>.cpp). A file
// replaced by another, or changed in place, differs in at least one of them. No Qt here, so that the
// Windows way is compiled on every machine.
namespace vorn
{
struct FileIdentity
{
    std::uint64_t device = 0;  // the volume that holds the file
    std::uint64_t file_id = 0; // its inode, or its file index on Windows
    std::int64_t size = 0;
    std::int64_t modified_ns = 0; // the last change of its contents, in nanoseconds of the system's clock

    bool operator==(const FileIdentity &) const = default;
};

// The identity of the file a path leads to, symbolic links followed; nothing when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path &path);
} // namespace vorn
