#pragma once

#include <QString>

class QWidget;

namespace vorn
{
// "Version: {version} | Last Update: {build time}", the message line's text while the window is
// built; plain text, without the time stamp of the window's messages.
QString build_info_banner();

// The two lines of the version box: "Version: ..." and "Last Update: ...".
QString version_info_text();

// The modal information box "버전 정보".
void show_version_info(QWidget *parent);
} // namespace vorn
