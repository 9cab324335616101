#include "platform/program_location.h"

#include "platform/executable_file.h"
#include "platform/path_text.h"

#include "source_assets_dir.h"

#include <QDir>
#include <QFileInfo>

namespace vorn::program_location
{
QString executable_path()
{
    const std::filesystem::path path = executable_file();
    return path.empty() ? QString() : QDir::fromNativeSeparators(to_qstring(path));
}

QString executable_dir() { return QFileInfo(executable_path()).absolutePath(); }

std::optional<QString> packaged_resource_dir()
{
    const QDir exe_dir(executable_dir());
#if defined(Q_OS_WIN)
    if (QFileInfo::exists(exe_dir.filePath(QStringLiteral("VERSION"))))
        return exe_dir.absolutePath();
#elif defined(Q_OS_MACOS)
    const QString resources = exe_dir.absoluteFilePath(QStringLiteral("../Resources"));
    if (QFileInfo::exists(resources + QStringLiteral("/VERSION")))
        return QDir::cleanPath(resources);
#else
    // From /opt/bin this is /opt/bin/../share/vorn, which cleanPath() shortens to /opt/share/vorn.
    const QString share = exe_dir.absoluteFilePath(QStringLiteral("../share/vorn"));
    if (QFileInfo::exists(share + QStringLiteral("/VERSION")))
        return QDir::cleanPath(share);
#endif
    return std::nullopt;
}

QString assets_dir()
{
    if (const auto resources = packaged_resource_dir())
        return *resources + QStringLiteral("/assets");
    // This path is fixed when the program is built.
    return QStringLiteral(VORN_SOURCE_ASSETS_DIR);
}

QString dotenv_path()
{
    if (const auto resources = packaged_resource_dir())
        return *resources + QStringLiteral("/.env");
    return QDir::cleanPath(executable_dir() + QStringLiteral("/../.env"));
}
} // namespace vorn::program_location
