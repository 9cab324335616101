#pragma once

#include <filesystem>

// A file opened so that every write lands at its end, whoever else writes to it: two VORN processes
// that share a session log add their lines after each other's, never over them. A C library file
// descriptor, for QFile::open (append_file_<system>.cpp). No Qt here, so that the Windows way is
// compiled on every machine.
namespace vorn
{
// The file is made when missing; -1 when it cannot be opened.
int open_for_append(const std::filesystem::path &path);
void close_descriptor(int descriptor);
} // namespace vorn
