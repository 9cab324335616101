#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace vorn
{
// Qt's own catalogue of Korean texts: its standard buttons ("확인", "취소", "예", "아니요"), the line
// edits' context menus and the file dialogs, which would otherwise be English in a Korean program.
inline constexpr const char *QT_KOREAN_TRANSLATION = "qtbase_ko.qm";

// Where the catalogue is looked for, in this order: the "translations" folder of the installed
// program's resource folder (the macOS and Windows installers carry it there), then Qt's own
// translation folder (where Linux packages put it).
QStringList qt_translation_folders();

// Installs the first readable catalogue of `folders` on the application, which then owns it, and logs
// where it came from. When none can be read, logs that Qt's texts stay English and returns false:
// the program runs on.
bool install_qt_translation(QCoreApplication &app, const QStringList &folders = qt_translation_folders());
} // namespace vorn
