#pragma once

#include "browser/chrome_version.h"
#include "platform/command_runner.h"
#include "platform/status_reporter.h"
#include "platform/zip_archive.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

// A chromedriver of the same major version as the seller's Chrome. Chrome updates itself every few
// weeks and a driver of another major refuses to start a session, so a matching one is looked for on
// the machine first and otherwise fetched from the browser maker's "Chrome for Testing" downloads.
namespace vorn
{
inline constexpr const char *CHROME_FOR_TESTING_MILESTONES_URL =
    "https://googlechromelabs.github.io/chrome-for-testing/latest-versions-per-milestone-with-downloads.json";
inline constexpr const char *CHROME_FOR_TESTING_KNOWN_GOOD_URL =
    "https://googlechromelabs.github.io/chrome-for-testing/known-good-versions-with-downloads.json";

// The maker's hosts: the endpoints above and the downloads they name.
std::vector<std::string> chrome_for_testing_hosts();

// This system's name in the downloads: "linux64", "mac-arm64", "mac-x64", "win64" or "win32".
QString chromedriver_platform();

// Shown in the window's message line when no driver could be found or fetched.
inline constexpr const char *DRIVER_UNAVAILABLE_MESSAGE =
    "크롬 드라이버를 준비하지 못했습니다. 네트워크 연결을 확인하거나 Chrome 버전에 맞는 chromedriver를 직접 "
    "설치하세요.";

// No usable chromedriver; what() says why, in English, for the log.
class DriverUnavailable final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DriverManagerOptions
{
    // Where fetched drivers are kept, one folder per Chrome version; empty: APP_ROOT/drivers.
    QString cache_root;
    std::string milestones_url = CHROME_FOR_TESTING_MILESTONES_URL;
    std::string known_good_url = CHROME_FOR_TESTING_KNOWN_GOOD_URL;
    std::vector<std::string> allowed_hosts = chrome_for_testing_hosts();
    std::filesystem::path ca_bundle; // empty: the one shipped with the program
    QString platform = chromedriver_platform();
    // Folders probed for an installed driver; nothing: Chrome's own folder, then the PATH.
    std::optional<QStringList> search_folders;
    // The version list of every release is several megabytes; a driver archive about ten.
    std::uint64_t max_metadata_bytes = 64ULL * 1024 * 1024;
    std::uint64_t max_archive_bytes = 64ULL * 1024 * 1024;
    zip::ExtractLimits unpack_limits{128ULL * 1024 * 1024, 256ULL * 1024 * 1024};
    // For connecting and for each read of one request (each redirect's anew), not for the whole answer.
    std::chrono::milliseconds metadata_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
    std::chrono::milliseconds version_timeout{std::chrono::seconds(10)};
    std::shared_ptr<const CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
    // Progress and failure texts for the user; by default to the browser start's reporter.
    StatusReporter report = report_status;
};

struct DriverLocation
{
    enum class Source
    {
        environment, // VORN_CHROMEDRIVER, taken as it is
        installed,   // beside Chrome or on the PATH
        cache,       // fetched earlier
        download,    // fetched now
    };
    QString path;
    Source source = Source::installed;
};

class DriverManager final
{
public:
    explicit DriverManager(DriverManagerOptions options = {});

    // A chromedriver for this Chrome, first match wins: VORN_CHROMEDRIVER; an installed driver of the
    // same major; the cached one; a fresh download. Throws DriverUnavailable, after telling the user,
    // when none is found; a refused download leaves nothing behind.
    // `cancel` ends a download under way (DriverUnavailable, with nothing told to the user).
    DriverLocation driver_for(const ChromeVersion &chrome, std::stop_token cancel = {}) const;

    // The version `program --version` reports, or nothing when it does not run or says none.
    std::optional<QList<int>> driver_version(const QString &program) const;

    // The cache folder of this Chrome version.
    QString cache_folder(const ChromeVersion &chrome) const;

    // Removes cached drivers of every other Chrome version; called once a session has started.
    void remove_other_versions(const ChromeVersion &chrome) const;

private:
    struct Download
    {
        QList<int> version;
        std::string url;
    };

    bool _has_major(const QString &program, int major) const;
    std::optional<QString> _installed_driver(const ChromeVersion &chrome) const;
    std::optional<QString> _cached_driver(const ChromeVersion &chrome) const;
    Download _choose_download(const ChromeVersion &chrome, const std::stop_token &cancel) const;
    std::string _fetch(const std::string &url, std::uint64_t max_bytes, std::chrono::milliseconds timeout,
                       bool show_progress, const std::stop_token &cancel) const;
    QString _download(const ChromeVersion &chrome, const std::stop_token &cancel) const;
    void _report(const QString &text) const;

    DriverManagerOptions m_options;
};
} // namespace vorn
