#include "browser/driver_manager.h"

#include "domain/json.h"
#include "platform/app_paths.h"
#include "platform/https_client.h"
#include "platform/logger.h"
#include "platform/path_text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <fstream>
#include <memory>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.driver_manager");
    return logger;
}

#ifdef _WIN32
const QString DRIVER_NAME = QStringLiteral("chromedriver.exe");
#else
const QString DRIVER_NAME = QStringLiteral("chromedriver");
#endif

// Progress lines come at most once per this many bytes.
constexpr std::uint64_t PROGRESS_STEP = 512ULL * 1024;

// A refused download: what() names the reason for the log.
class Refused final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Links are followed, so a link to an executable file counts; folders do not.
bool is_program(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Turns 139, 0, 7258, 128 into "139.0.7258.128". The result also names cache folders, so changing
// the format would orphan the existing ones.
QString version_text(const QList<int> &numbers)
{
    QStringList parts;
    for (const int number : numbers)
        parts << QString::number(number);
    return parts.join(QLatin1Char('.'));
}

// Counts 1024 * 1024 bytes to the megabyte, with one decimal: 1572864 bytes give "1.5 MB".
QString megabytes(std::uint64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString progress_text(std::uint64_t received, std::uint64_t total)
{
    QString text = QStringLiteral("크롬 드라이버 내려받는 중... ") + megabytes(received);
    // A total of 0 stands for an unknown size, so only the received amount is shown.
    if (total > 0)
        text += QStringLiteral(" / ") + megabytes(total);
    return text;
}

// Compares number by number, not as text: 139.0.7258.68 comes before 139.0.7258.128, although "68"
// sorts after "128" as a string.
bool less_version(const QList<int> &left, const QList<int> &right)
{
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// The chromedriver address for `platform` in one release entry of either endpoint, if it has one.
std::optional<std::string> driver_url(const Json &release, const std::string &platform)
{
    const auto downloads = release.find("downloads");
    // Releases without a chromedriver entry are an ordinary case, so they give nothing and are no
    // error.
    if (downloads == release.end() || !downloads->is_object())
        return std::nullopt;
    const auto drivers = downloads->find("chromedriver");
    if (drivers == downloads->end() || !drivers->is_array())
        return std::nullopt;
    for (const Json &build : *drivers)
    {
        if (build.is_object() && build.value("platform", std::string()) == platform && build.contains("url") &&
            build["url"].is_string())
            return build["url"].get<std::string>();
    }
    return std::nullopt;
}

// Keeps the exact version when present, else the newest of the same major.
struct Choice
{
    // Chrome's full version; its first number is the major that a release must share.
    QList<int> wanted;
    std::string platform;
    std::optional<QList<int>> version;
    std::string url;
    // Once set, later releases are ignored and the second list is not fetched.
    bool exact = false;

    // Feeds one release in; the order of releases does not matter. For a wanted 139.0.7258.128, a
    // first 139.0.7258.66 is taken, 139.0.7258.138 replaces it as newer, and 139.0.7258.128 then
    // replaces that as the exact match, although it is lower.
    void consider(const Json &release)
    {
        if (exact || !release.is_object() || !release.contains("version") || !release["version"].is_string())
            return;
        const auto numbers = parse_chrome_version(QString::fromStdString(release["version"].get<std::string>()));
        if (!numbers || numbers->value(0) != wanted.value(0))
            return;
        // Looked up before the versions are compared, so a release without a driver for this
        // platform cannot push out one that has it.
        const auto address = driver_url(release, platform);
        if (!address)
            return;
        if (*numbers == wanted || !version || less_version(*version, *numbers))
        {
            version = numbers;
            url = *address;
            exact = *numbers == wanted;
        }
    }
};

Json parse_document(const std::string &body)
{
    // Parsing with exceptions off gives a discarded value for malformed text, so bad JSON and a
    // wrong top-level type end in the same refusal.
    Json document = Json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw Refused("the version list is not a JSON object");
    return document;
}

// The folder holding the unpacked program: archives keep it in "chromedriver-<platform>/".
std::optional<QString> find_unpacked_driver(const QString &folder)
{
    // Searches all levels, so the name of the folder inside the archive does not matter.
    QDirIterator it(folder, {DRIVER_NAME}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return std::nullopt;
    return it.next();
}
} // namespace

std::vector<std::string> chrome_for_testing_hosts() { return {"googlechromelabs.github.io", "storage.googleapis.com"}; }

// The result has to match the platform names in the published lists exactly, as driver_url
// compares them as text. On Windows each CPU other than i386 gets win64, and systems other than
// macOS and Windows get linux64.
QString chromedriver_platform()
{
#if defined(Q_OS_MACOS)
    return QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("mac-arm64")
                                                                        : QStringLiteral("mac-x64");
#elif defined(Q_OS_WIN)
    return QSysInfo::currentCpuArchitecture() == QLatin1String("i386") ? QStringLiteral("win32")
                                                                       : QStringLiteral("win64");
#else
    return QStringLiteral("linux64");
#endif
}

DriverManager::DriverManager(DriverManagerOptions options) : m_options(std::move(options))
{
    if (m_options.cache_root.isEmpty())
        m_options.cache_root = paths::APP_ROOT() + QStringLiteral("/drivers");
}

// Blocks while programs are run and files are fetched. The cancel token is passed only to the
// download; the local lookups before it run to their end.
DriverLocation DriverManager::driver_for(const ChromeVersion &chrome, std::stop_token cancel) const
{
    // The seller's or the test machine's explicit choice is taken as it is.
    const QString from_environment = qEnvironmentVariable("VORN_CHROMEDRIVER");
    // The one source whose version is not checked. A value that is not an executable file is
    // ignored and the search continues.
    if (!from_environment.isEmpty() && is_program(from_environment))
        return {from_environment, DriverLocation::Source::environment};

    if (auto installed = _installed_driver(chrome))
        return {*installed, DriverLocation::Source::installed};
    if (auto cached = _cached_driver(chrome))
        return {*cached, DriverLocation::Source::cache};

    try
    {
        return {_download(chrome, cancel), DriverLocation::Source::download};
    }
    catch (const std::exception &error)
    {
        // A cancelled transfer also arrives here as an exception, so the token is asked first. A
        // cancel is logged as information and sends no failure message to the report callback; the
        // caller still gets DriverUnavailable.
        if (cancel.stop_requested())
        {
            VLOG_INFO(log(), "chromedriver download for Chrome {} cancelled",
                      version_text(chrome.numbers).toStdString());
            throw DriverUnavailable("chromedriver download cancelled");
        }
        VLOG_ERROR(log(), "No chromedriver for Chrome {}: {}", version_text(chrome.numbers).toStdString(),
                   error.what());
        // The callback gets the fixed message, while the technical reason goes into the log and
        // the exception.
        _report(QString::fromUtf8(DRIVER_UNAVAILABLE_MESSAGE));
        throw DriverUnavailable("no chromedriver for Chrome " + version_text(chrome.numbers).toStdString() + ": " +
                                error.what());
    }
}

// Runs the program with --version and reads the answer, so each call costs a process start and can
// last up to version_timeout. A program that fails to start, hangs or prints no version gives
// nothing.
std::optional<QList<int>> DriverManager::driver_version(const QString &program) const
{
    const CommandResult result =
        m_options.runner->run(program, {QStringLiteral("--version")}, m_options.version_timeout);
    if (!result.started || result.timed_out)
        return std::nullopt;
    const auto numbers = parse_chrome_version(result.standard_output.trimmed());
    // Only a program that calls itself ChromeDriver counts.
    if (!numbers || !result.standard_output.contains(QLatin1String("ChromeDriver")))
        return std::nullopt;
    return numbers;
}

// Named after Chrome's full version, not the driver's: a driver 139.0.7258.138 fetched for Chrome
// 139.0.7258.128 lies in the folder "139.0.7258.128". An updated Chrome therefore looks in a new
// folder.
QString DriverManager::cache_folder(const ChromeVersion &chrome) const
{
    return m_options.cache_root + QLatin1Char('/') + version_text(chrome.numbers);
}

void DriverManager::remove_other_versions(const ChromeVersion &chrome) const
{
    // Only names made of at least two dotted numbers count as cached versions, so other folders
    // under the cache root, such as a download in progress, are left alone.
    static const QRegularExpression version_name(QStringLiteral("^\\d+(\\.\\d+)+$"));
    const QString keep = version_text(chrome.numbers);
    const QDir root(m_options.cache_root);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        if (name == keep || !version_name.match(name).hasMatch())
            continue;
        // A folder that cannot be deleted is only logged, and the loop goes on with the rest.
        if (QDir(root.filePath(name)).removeRecursively())
            VLOG_INFO(log(), "Removed the chromedriver cached for Chrome {}", name.toStdString());
        else
            VLOG_WARNING(log(), "Could not remove the chromedriver cached for Chrome {}", name.toStdString());
    }
}

// Compares the major alone: a 139.0.7258.66 driver is accepted for Chrome 139.0.7258.128. A
// program without a readable version is turned down like one of another major.
bool DriverManager::_has_major(const QString &program, int major) const
{
    const auto version = driver_version(program);
    if (version && version->value(0) == major)
        return true;
    VLOG_DEBUG(log(), "Passing over {} ({}) for Chrome {}", QDir::toNativeSeparators(program).toStdString(),
               version ? version_text(*version).toStdString() : std::string("no version"), major);
    return false;
}

std::optional<QString> DriverManager::_installed_driver(const ChromeVersion &chrome) const
{
    QStringList folders;
    if (m_options.search_folders)
    {
        // Given folders replace the default search entirely, even when the list is empty.
        folders = *m_options.search_folders;
    }
    else
    {
        // Chrome's own folder comes before the PATH, so a driver placed beside the browser wins
        // over others of the same major.
        if (!chrome.path.isEmpty())
            folders << QFileInfo(chrome.path).absolutePath();
        folders << qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    }
    QSet<QString> tried;
    for (const QString &folder : folders)
    {
        const QString candidate = QDir(folder).filePath(DRIVER_NAME);
        if (!is_program(candidate))
            continue;
        // The real path is what gets remembered, so a program reached through two folders or a
        // link is run only once. The path returned is still the one found in the folder.
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (tried.contains(real))
            continue;
        tried.insert(real);
        if (_has_major(candidate, chrome.major()))
        {
            VLOG_INFO(log(), "Using the installed chromedriver {}", QDir::toNativeSeparators(candidate).toStdString());
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> DriverManager::_cached_driver(const ChromeVersion &chrome) const
{
    const QString folder = cache_folder(chrome);
    const QString candidate = QDir(folder).filePath(DRIVER_NAME);
    // Nothing cached is the normal first case and leaves the folder untouched; the removal below
    // is for a program that is there but does not report the right major.
    if (!is_program(candidate))
        return std::nullopt;
    if (_has_major(candidate, chrome.major()))
    {
        VLOG_INFO(log(), "Using the cached chromedriver {}", QDir::toNativeSeparators(candidate).toStdString());
        return candidate;
    }
    // A damaged cache entry is fetched again.
    QDir(folder).removeRecursively();
    return std::nullopt;
}

// Fetches one address completely into memory, bounded by max_bytes, and returns a body that is not
// empty. Every other outcome leaves as an exception, so callers need not test the result.
std::string DriverManager::_fetch(const std::string &url, std::uint64_t max_bytes, std::chrono::milliseconds timeout,
                                  bool show_progress, const std::stop_token &cancel) const
{
    https::Options options;
    options.timeout = timeout;
    options.max_body_bytes = max_bytes;
    options.ca_bundle = m_options.ca_bundle;
    options.allowed_hosts = m_options.allowed_hosts;
    // Called while connecting too, so a cancel ends a stalled request as well.
    auto next = std::make_shared<std::uint64_t>(0);
    options.progress = [this, next, show_progress, cancel](std::uint64_t received, std::uint64_t total) {
        // Checked ahead of the progress conditions, so a cancel works for the version lists too,
        // where no progress is shown.
        if (cancel.stop_requested())
            return false;
        // The threshold starts at 0, so the first bytes are reported at once. If that happens at
        // 100000 bytes, the next line comes at 624288 or later.
        if (show_progress && received > 0 && received >= *next && m_options.report)
        {
            // Many lines per download: the log keeps only the first and last.
            m_options.report(progress_text(received, total));
            *next = received + PROGRESS_STEP;
        }
        return true;
    };
    // Redirects are followed only while they stay on the maker's hosts (allowed_hosts).
    const https::Response response = https::get(url, options);
    // Only 200 is accepted, so an error page is never taken for a version list or an archive.
    if (response.status != 200)
        throw Refused("HTTP " + std::to_string(response.status) + " from " + url);
    if (response.body.empty())
        throw Refused("empty answer from " + url);
    return response.body;
}

// Reads up to two lists into one Choice and returns the best release found. An exact match is
// preferred, but the newest driver of the same major will do.
DriverManager::Download DriverManager::_choose_download(const ChromeVersion &chrome,
                                                        const std::stop_token &cancel) const
{
    Choice choice{chrome.numbers, m_options.platform.toStdString(), std::nullopt, {}, false};
    std::string failures;
    // Wraps one list: fetch, parse and consider. Any failure is noted and swallowed so that the
    // other list gets its turn. This includes a cancel, which is why _download looks at the token
    // again afterwards.
    const auto read = [&](const std::string &url, const auto &consider_all) {
        try
        {
            consider_all(
                parse_document(_fetch(url, m_options.max_metadata_bytes, m_options.metadata_timeout, false, cancel)));
        }
        catch (const std::exception &error)
        {
            // The other list may still name a driver.
            VLOG_WARNING(log(), "Chrome for Testing list {} not used: {}", url, error.what());
            failures += std::string(failures.empty() ? "" : "; ") + error.what();
        }
    };
    // The small per-milestone list usually names Chrome's exact version already.
    read(m_options.milestones_url, [&](const Json &document) {
        const auto milestones = document.find("milestones");
        if (milestones != document.end() && milestones->is_object())
        {
            // The milestones are keyed by the major as text, for example "139", and each holds a
            // single release.
            const auto entry = milestones->find(std::to_string(chrome.major()));
            if (entry != milestones->end())
                choice.consider(*entry);
        }
    });
    if (!choice.exact)
    {
        read(m_options.known_good_url, [&](const Json &document) {
            const auto versions = document.find("versions");
            if (versions != document.end() && versions->is_array())
                for (const Json &release : *versions)
                    choice.consider(release);
        });
    }
    // Failures matter only when no list gave a usable release: a same-major driver from the first
    // list is used even if the second could not be read. With both lists read and nothing found,
    // the message names the major and the platform instead.
    if (!choice.version)
        throw Refused(failures.empty()
                          ? "no chromedriver of major " + std::to_string(chrome.major()) + " for " + choice.platform
                          : failures);
    return {*choice.version, choice.url};
}

QString DriverManager::_download(const ChromeVersion &chrome, const std::stop_token &cancel) const
{
    if (!QDir().mkpath(m_options.cache_root))
        throw Refused("cannot create " + m_options.cache_root.toStdString());
    const Download download = _choose_download(chrome, cancel);
    if (cancel.stop_requested())
        throw Refused("cancelled");
    VLOG_INFO(log(), "Fetching chromedriver {} for Chrome {} from {}", version_text(download.version).toStdString(),
              version_text(chrome.numbers).toStdString(), download.url);
    _report(QStringLiteral("Chrome %1에 맞는 크롬 드라이버를 내려받습니다.").arg(chrome.major()));

    // Everything lands in here first and goes away with it when anything is refused.
    QTemporaryDir work(m_options.cache_root + QStringLiteral("/.download-XXXXXX"));
    if (!work.isValid())
        throw Refused("cannot create a download folder in " + m_options.cache_root.toStdString());

    const std::string archive_bytes =
        _fetch(download.url, m_options.max_archive_bytes, m_options.download_timeout, true, cancel);
    _report(progress_text(archive_bytes.size(), archive_bytes.size()));
    const std::filesystem::path archive = to_path(work.path()) / "chromedriver.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(archive_bytes.data(), static_cast<std::streamsize>(archive_bytes.size()));
        if (!out.flush())
            throw Refused("cannot write the downloaded archive");
    }
    const QString unpacked = work.filePath(QStringLiteral("unpacked"));
    if (!QDir().mkpath(unpacked))
        throw Refused("cannot create the unpacking folder");
    zip::extract(archive, unpacked.toStdString(), m_options.unpack_limits);

    const auto program = find_unpacked_driver(unpacked);
    if (!program)
        throw Refused("the archive holds no " + DRIVER_NAME.toStdString());
    QFile::setPermissions(*program, QFile::permissions(*program) | QFile::ReadOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const auto version = driver_version(*program);
    if (!version || version->value(0) != chrome.major())
        throw Refused("the downloaded driver reports " +
                      (version ? version_text(*version).toStdString() : std::string("no version")) + ", not major " +
                      std::to_string(chrome.major()));

    // One rename inside the cache folder: a driver in the cache is always whole.
    const QString target = cache_folder(chrome);
    QDir(target).removeRecursively();
    const QString driver_folder = QFileInfo(*program).absolutePath();
    if (!QDir().rename(driver_folder, target))
        throw Refused("cannot move the driver into " + target.toStdString());
    const QString installed = QDir(target).filePath(DRIVER_NAME);
    VLOG_INFO(log(), "chromedriver {} cached at {}", version_text(*version).toStdString(),
              QDir::toNativeSeparators(installed).toStdString());
    _report(QStringLiteral("크롬 드라이버 준비 완료 (%1)").arg(version_text(*version)));
    return installed;
}

// For single messages that belong in both the log and the callback; the callback is optional.
void DriverManager::_report(const QString &text) const
{
    VLOG_INFO(log(), "{}", text.toStdString());
    if (m_options.report)
        m_options.report(text);
}
} // namespace vorn
