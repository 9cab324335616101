#include "platform/versioning.h"

#include "build_info.h"
#include "platform/program_location.h"

#include <QFile>
#include <QStringDecoder>

namespace vorn::versioning
{
namespace
{
QString read_version_file(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A VERSION file is a few bytes; anything larger is not ours. Text that is not UTF-8 counts as
    // a failed read, not as a version made of replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.read(256));
    return decoder.hasError() ? QString() : text.trimmed();
}
} // namespace

QString resolve_version(const VersionSources &sources)
{
    if (!sources.build_version.isEmpty() && sources.build_version != QLatin1String(DEFAULT_VERSION))
        return sources.build_version;
    if (!sources.package_version.isEmpty())
        return sources.package_version;
    if (const QString from_file = read_version_file(sources.version_file); !from_file.isEmpty())
        return from_file;
    return QString::fromLatin1(DEFAULT_VERSION);
}

QString resolve_build_time(const VersionSources &sources)
{
    return sources.build_time.isEmpty() ? QString::fromLatin1(DEFAULT_BUILD_TIME) : sources.build_time;
}

VersionSources installed_sources()
{
    VersionSources sources;
    sources.build_version = QString::fromUtf8(build_info::version).trimmed();
    sources.build_time = QString::fromUtf8(build_info::build_time).trimmed();
    // Installed copies carry no separate package metadata: the VERSION file in the resource folder
    // is what the package manager installed with them.
    if (const auto resources = program_location::packaged_resource_dir())
        sources.version_file = *resources + QStringLiteral("/VERSION");
    return sources;
}

const QString &APP_VERSION()
{
    static const QString version = resolve_version(installed_sources());
    return version;
}

const QString &BUILD_TIME()
{
    static const QString time = resolve_build_time(installed_sources());
    return time;
}
} // namespace vorn::versioning
