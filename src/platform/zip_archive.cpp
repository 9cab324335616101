/*
 * Unpacks a zip archive through libzip in two passes. checked_entries goes through the table of
 * contents and throws on the first name or declared size it refuses; only then does extract create
 * folders and hand each file to write_entry. That function holds the bytes it really reads to the
 * size recorded in the first pass. A failure in the second pass throws too, and leaves in place
 * what was unpacked before it.
 */
#include "platform/zip_archive.h"
#include "platform/path_text.h"

#include <zip.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vorn::zip
{
namespace
{
struct ArchiveCloser
{
    // zip_discard closes the handle without writing anything back and, unlike zip_close, has no
    // error to report from a destructor.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct FileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

struct Entry
{
    zip_uint64_t index = 0;
    std::string name;
    std::uint64_t size = 0;
    bool directory = false;
};

std::vector<Entry> checked_entries(zip_t *archive, const ExtractLimits &limits)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        throw ZipError("the archive has no readable table of contents");
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks each field it filled in with a bit in `valid`; a name or size without its
        // bit must not be used.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw ZipError("an archive entry cannot be read");
        Entry entry{static_cast<zip_uint64_t>(i), stat.name, stat.size, false};
        if (!is_contained_entry_name(entry.name))
            throw ZipError("archive entry outside its folder: " + entry.name);
        // back() needs a non-empty name, which the check above guarantees. A trailing slash is how
        // zip archives mark a folder.
        entry.directory = entry.name.back() == '/';
        if (entry.size > limits.max_entry_bytes)
            throw ZipError("archive entry too large: " + entry.name);
        // With the default limits, two entries of 256 MiB add up to exactly 512 MiB and pass; one
        // more byte in a third entry throws.
        total += entry.size;
        if (total > limits.max_total_bytes)
            throw ZipError("archive content too large");
        entries.push_back(std::move(entry));
    }
    return entries;
}

void write_entry(zip_t *archive, const Entry &entry, const std::filesystem::path &destination)
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file)
        throw ZipError("archive entry cannot be opened: " + entry.name);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out)
        throw ZipError("cannot write " + to_utf8(destination));
    std::array<char, 64 * 1024> buffer{};
    std::uint64_t written = 0;
    for (;;)
    {
        const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
        if (read < 0)
            throw ZipError("archive entry is damaged: " + entry.name);
        if (read == 0)
            break;
        // Counted before the write, so no more than the recorded size reaches the disk.
        written += static_cast<std::uint64_t>(read);
        // The recorded size is what the limits were checked against.
        if (written > entry.size)
            throw ZipError("archive entry longer than recorded: " + entry.name);
        out.write(buffer.data(), static_cast<std::streamsize>(read));
    }
    if (written != entry.size)
        throw ZipError("archive entry shorter than recorded: " + entry.name);
    // Stream errors stick, so the one check after close() covers every write above as well as the
    // final flush.
    out.close();
    if (!out)
        throw ZipError("cannot write " + to_utf8(destination));
}
} // namespace

// Both slashes separate parts on every platform. Only a whole part equal to ".." is refused:
// "a..b" passes, while "a/../b" fails although it would end up inside.
bool is_contained_entry_name(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    // `<=` admits the empty part after a trailing separator: for "a/" the second round starts at
    // 2, finds no further separator and ends the loop.
    while (start <= name.size())
    {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

void extract(const std::filesystem::path &archive_path, const std::filesystem::path &target,
             const ExtractLimits &limits)
{
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(to_utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive)
        throw ZipError("not a readable zip archive");

    const std::vector<Entry> entries = checked_entries(archive.get(), limits);
    for (const Entry &entry : entries)
    {
        const std::filesystem::path destination = target / std::filesystem::path(entry.name).relative_path();
        std::error_code made;
        if (entry.directory)
        {
            std::filesystem::create_directories(destination, made);
            if (made)
                throw ZipError("cannot create " + to_utf8(destination));
            continue;
        }
        // An archive may list a file without listing its folder, so the parents are made here;
        // folders that already exist are no error.
        std::filesystem::create_directories(destination.parent_path(), made);
        if (made)
            throw ZipError("cannot create " + to_utf8(destination.parent_path()));
        write_entry(archive.get(), entry, destination);
    }
}
} // namespace vorn::zip
