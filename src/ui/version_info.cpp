/*
 * Builds the version and last-update texts, one line for a banner and two for a modal box, and
 * shows that box.
 */
#include "ui/version_info.h"

#include "platform/update_checker.h"
#include "platform/versioning.h"

#include <QMessageBox>

namespace vorn
{
QString build_info_banner()
{
    // Takes the version from update_checker, whereas the box text below takes it from versioning.
    return QStringLiteral("Version: ") + update_checker::get_current_version() + QStringLiteral(" | Last Update: ") +
           versioning::BUILD_TIME();
}

QString version_info_text()
{
    return QStringLiteral("Version: ") + versioning::APP_VERSION() + u'\n' + QStringLiteral("Last Update: ") +
           versioning::BUILD_TIME();
}

void show_version_info(QWidget *parent)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("버전 정보"), version_info_text(), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("version_info_box"));
    // Keeps '\n' a line break; rich text would fold it into a blank.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace vorn
