/*
 * Locates the running executable and derives from it where the assets and the .env file are. A
 * VERSION file at the place where an installed copy keeps it decides, for both, between packaged
 * paths and those of a source tree. Nothing is cached: each call asks the system and the disk
 * again.
 */
#include "infrastructure/program_location.h"

#include "source_assets_dir.h"

#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#endif

#include <vector>

namespace vorn::program_location
{
// Asks the system and not Qt's application object, because main needs the path before it creates
// the application.
QString executable_path()
{
#if defined(Q_OS_WIN)
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n is 0 when the call above failed, which makes the result an empty string.
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), static_cast<int>(n)));
#elif defined(Q_OS_MACOS)
    uint32_t size = 0;
    // With no buffer this call only writes the needed length into size, which the second call then
    // relies on.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    return QFileInfo(QString::fromUtf8(buffer.data())).canonicalFilePath();
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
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
    return QStringLiteral(VORN_SOURCE_ASSETS_DIR);
}

QString dotenv_path()
{
    if (const auto resources = packaged_resource_dir())
        return *resources + QStringLiteral("/.env");
    // Outside a package the file is expected one level above the executable's folder: /work/build
    // gives /work/build/../.env, cleaned to /work/.env.
    return QDir::cleanPath(executable_dir() + QStringLiteral("/../.env"));
}
} // namespace vorn::program_location
