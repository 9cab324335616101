#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

// Unpacking downloaded zip archives without trusting what they name.
namespace vorn::zip
{
// The archive is damaged or asks for something we refuse: a path outside its folder, an entry larger
// than allowed, or content that does not match its recorded size and checksum.
class ZipError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ExtractLimits
{
    std::uint64_t max_entry_bytes = 256ULL * 1024 * 1024;
    std::uint64_t max_total_bytes = 512ULL * 1024 * 1024;
};

// Whether an entry name stays inside the folder it is unpacked into: relative, no "..", no drive.
bool is_contained_entry_name(const std::string &name);

// Unpacks every entry of `archive` below `target` (which must exist). Every name is checked and every
// declared size is held to the limits before anything is written, so a refused archive writes nothing.
// Throws ZipError.
void extract(const std::filesystem::path &archive, const std::filesystem::path &target,
             const ExtractLimits &limits = {});
} // namespace vorn::zip
