/*
 * Writes through QSaveFile, whose commit() is the step that replaces the target; a failed open,
 * write or commit returns its reason before that.
 */
#include "platform/save_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace vorn
{
std::optional<QString> save_file(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(folder));
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is exactly the torn file this avoids.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // QSaveFile gives the temporary file the mode of an existing target, so the wanted mode is set
    // after open() and before the first byte.
    if (permissions)
        file.setPermissions(*permissions);
    if (file.write(bytes) != bytes.size())
    {
        // Read first, because cancelWriting() sets an error text of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    if (permissions)
        QFile::setPermissions(path, *permissions);
    return std::nullopt;
}
} // namespace vorn
