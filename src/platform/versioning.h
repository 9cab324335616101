#pragma once

#include <QString>

// The program's version and build time, each resolved once and constant afterwards.
namespace vorn::versioning
{
inline constexpr const char *DEFAULT_VERSION = "0.0.0-dev";
inline constexpr const char *DEFAULT_BUILD_TIME = "unknown";

struct VersionSources
{
    QString build_version;   // from the build-information record
    QString build_time;      // from the build-information record
    QString package_version; // from the installation's package metadata, when any
    QString version_file;    // path of the shipped VERSION file
};

// Resolution in order: build record, package metadata, VERSION file, DEFAULT_VERSION.
QString resolve_version(const VersionSources &sources);
QString resolve_build_time(const VersionSources &sources);

// The sources of this executable: the generated record and the VERSION file in the resource folder.
VersionSources installed_sources();

const QString &APP_VERSION();
const QString &BUILD_TIME();
} // namespace vorn::versioning
