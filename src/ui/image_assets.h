#pragma once

#include <QIcon>
#include <QString>

namespace vorn
{
// The window icon file of this system: "icon.ico" on Windows, "icon.icns" on macOS, "icon.png" elsewhere.
QString window_icon_file_name();

// The window icon from the shipped "assets" folder (or the given one); an empty icon when the file is
// missing or unreadable.
QIcon get_window_icon();
QIcon get_window_icon(const QString &assets_dir);
} // namespace vorn
