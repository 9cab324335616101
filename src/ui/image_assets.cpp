#include "ui/image_assets.h"

#include "platform/logger.h"
#include "platform/program_location.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>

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
    // Read in the format the file's name gives, each picture it holds (an .ico or .icns carries several
    // sizes). QIcon(path) would have Qt guess the format from the content, which loads every image
    // format plugin to ask each one, at start-up, for a file whose name says what it is. Decoding here
    // also tells an unreadable file, which QIcon would only find out when drawing.
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    QIcon icon;
    const int pictures = std::max(1, reader.imageCount());
    for (int i = 0; i < pictures; ++i)
    {
        const QImage picture = reader.read();
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
        if (!reader.jumpToNextImage())
            break;
    }
    if (icon.isNull())
    {
        VLOG_DEBUG(log, "Window icon unreadable: {} ({})", path.toStdString(), reader.errorString().toStdString());
        return {};
    }
    return icon;
}
} // namespace vorn
