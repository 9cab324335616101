#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace vorn
{
// Writes the whole file or nothing: the bytes go to a temporary file beside it, which is renamed over
// the old one only once complete, so a crash or a full disk mid-write leaves the previous file as it
// was. Missing parent folders are made. With permissions, the file has them from its first byte on,
// and keeps them where a system would carry the old file's mode through the rename.
// Returns the reason when the file could not be written; the reason names the system's error, never
// the bytes.
std::optional<QString> save_file(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Moves an unreadable file out of the way, for the seller to look at, under a name no later save
// replaces: "<path>.corrupt-<yyyyMMdd_HHmmss>", with "-2", "-3"... when that is taken. Returns the new
// path, or nothing when the file could not be moved (the next save then replaces it).
std::optional<QString> set_aside(const QString &path);

inline constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace vorn
