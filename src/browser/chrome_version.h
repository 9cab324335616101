#pragma once

#include "domain/installed_chrome.h"
#include "platform/command_runner.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Finding the installed Google Chrome and reading its version, before anything else starts.
namespace vorn
{
// Each command run while probing one executable gets this long.
inline constexpr std::chrono::milliseconds CHROME_PROBE_TIMEOUT{5000};

// On Windows chrome.exe --version prints nothing, so the version is read from the file's metadata.
#if defined(Q_OS_WIN)
inline constexpr bool READ_CHROME_FILE_METADATA = true;
#else
inline constexpr bool READ_CHROME_FILE_METADATA = false;
#endif

// The numbers of the first dotted version in a program's output: "Google Chrome 139.0.7258.128" gives
// 139, 0, 7258, 128; output without a dot-separated version, such as a lone "139", gives nothing.
std::optional<QList<int>> parse_chrome_version(const QString &output);

using FileExists = std::function<bool(const QString &path)>;
bool is_existing_file(const QString &path);

// Candidate executables by operating system, in probing order: files that exist, each file once
// (the first mention wins, also when two paths lead to the same file).
QStringList windows_chrome_candidates(const QProcessEnvironment &environment,
                                      const FileExists &exists = is_existing_file);
QStringList macos_chrome_candidates(const QString &home, const FileExists &exists = is_existing_file);
// The usual names in system_bin, then the same names found on search_path (the PATH when empty).
QStringList linux_chrome_candidates(const QString &system_bin = QStringLiteral("/usr/bin"),
                                    const QStringList &search_path = {});
// The list for the system the program runs on; empty on systems without a known install location.
QStringList default_chrome_candidates();

// Linux machines often hold several browsers side by side (an old google-chrome beside a current
// chromium), so probing goes on past one that is too old. Elsewhere the first Chrome found in its usual
// place decides.
#if defined(Q_OS_LINUX)
inline constexpr bool PROBE_PAST_OLD_CHROME = true;
#else
inline constexpr bool PROBE_PAST_OLD_CHROME = false;
#endif

struct ChromeProbeSettings
{
    QStringList candidates = default_chrome_candidates();
    // Above 0: the first candidate of at least this major decides; when none is, the newest found.
    // 0: the first candidate that gives a version decides.
    int wanted_major = PROBE_PAST_OLD_CHROME ? MINIMUM_CHROME_MAJOR : 0;
    std::chrono::milliseconds timeout = CHROME_PROBE_TIMEOUT;
    bool read_file_metadata = READ_CHROME_FILE_METADATA;
    std::shared_ptr<const CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
    // Where the versions read at earlier starts are kept, each with the identity of the file it was
    // read from; empty: every candidate is probed. A candidate whose file is still the same one is not
    // run again.
    QString kept_versions_file{};
};

// Probes the candidates in order; a candidate that is missing, cannot run, hangs or prints no
// version is skipped. Nothing here throws.
class ChromeVersionDetector final
{
public:
    explicit ChromeVersionDetector(ChromeProbeSettings settings = {});

    // The candidate chosen by `wanted_major`, or nothing when no candidate gives a version. Versions
    // kept for unchanged files are taken as they are; what had to be probed is kept for the next start.
    std::optional<ChromeVersion> detect() const;
    // Always runs the candidate (or reads its file's metadata).
    std::optional<ChromeVersion> probe(const QString &path) const;

private:
    std::optional<ChromeVersion> _read_file_metadata(const QString &path) const;
    std::optional<ChromeVersion> _run_version_command(const QString &path) const;

    ChromeProbeSettings m_settings;
};

// Detection over this system's usual install locations, with the versions kept in the data folder.
std::optional<ChromeVersion> detect_chrome_version();
} // namespace vorn
