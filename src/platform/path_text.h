#pragma once

#include <QString>

#include <filesystem>
#include <string>

// Paths between Qt's text, std::filesystem and C libraries that take UTF-8 (libcurl, libzip). On
// Windows a path's narrow string() is in the system's ANSI code page, which cannot spell a Korean
// folder name on most machines: these go through UTF-16 and UTF-8 instead, on every system alike.
namespace vorn
{
inline std::filesystem::path to_path(const QString &text) { return std::filesystem::path(text.toStdU16String()); }

inline QString to_qstring(const std::filesystem::path &path) { return QString::fromStdU16String(path.u16string()); }

inline std::string to_utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
} // namespace vorn
