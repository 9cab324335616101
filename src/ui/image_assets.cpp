#include "ui/image_assets.h"

#include "platform/logger.h"
#include "platform/program_location.h"

#include <QDir>
#include <QFileInfo>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.image_assets");
}

QString window_icon_file_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("icon.ico");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("icon.icns");
#else
    return QStringLiteral("icon.png");
#endif
}

QIcon get_window_icon() { return get_window_icon(program_location::assets_dir()); }

QIcon get_window_icon(const QString &assets_dir)
{
    const QString path = QDir(assets_dir).filePath(window_icon_file_name());
    if (!QFileInfo(path).isFile())
    {
        VLOG_DEBUG(log, "Window icon not found: {}", path.toStdString());
        return {};
    }
    // QIcon loads lazily and reports nothing for a file it cannot decode; a pixmap tells.
    const QIcon icon(path);
    if (icon.availableSizes().isEmpty() && icon.pixmap(32).isNull())
    {
        VLOG_DEBUG(log, "Window icon unreadable: {}", path.toStdString());
        return {};
    }
    return icon;
}
} // namespace vorn
