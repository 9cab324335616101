#include "browser/chrome_version.h"

#include "domain/json.h"
#include "platform/app_paths.h"
#include "platform/file_identity.h"
#include "platform/logger.h"
#include "platform/path_text.h"
#include "platform/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.infrastructure.chrome_version");

const QString WINDOWS_CHROME_SUFFIX = QStringLiteral("Google/Chrome/Application/chrome.exe");
const QString MACOS_CHROME = QStringLiteral("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
const QString MACOS_CHROME_BETA =
    QStringLiteral("/Applications/Google Chrome Beta.app/Contents/MacOS/Google Chrome Beta");
const QString MACOS_CHROME_DEV = QStringLiteral("/Applications/Google Chrome Dev.app/Contents/MacOS/Google Chrome Dev");
const QString MACOS_USER_CHROME = QStringLiteral("Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
const QStringList LINUX_CHROME_NAMES = {QStringLiteral("google-chrome-stable"), QStringLiteral("google-chrome"),
                                        QStringLiteral("chromium"), QStringLiteral("chromium-browser")};

std::string display(const QString &path) { return QDir::toNativeSeparators(path).toStdString(); }

// Two paths name the same candidate when they lead to the same file (a symlink on PATH to the file in
// /usr/bin, or two environment variables holding the same folder).
QString same_file_key(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QStringList keep_existing_once(const QStringList &paths, const FileExists &exists)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &path : paths)
    {
        if (path.isEmpty() || !exists(path))
            continue;
        const QString identity = same_file_key(path);
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        kept.append(path);
    }
    return kept;
}

// The path goes into a double-quoted PowerShell string, where "$" and "`" are interpreted and any
// double quote (PowerShell also takes the typographic ones) ends the string; a backtick before each
// makes it literal, so the path can only ever name a file.
QString powershell_double_quoted(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size());
    for (const QChar c : text)
    {
        if (c == u'`' || c == u'$' || c == u'"' || c == QChar(0x201C) || c == QChar(0x201D) || c == QChar(0x201E))
            quoted += u'`';
        quoted += c;
    }
    return quoted;
}

// A runner that throws counts as a command that could not run: detection never raises.
CommandResult run_guarded(const CommandRunner &runner, const QString &program, const QStringList &arguments,
                          std::chrono::milliseconds timeout)
{
    try
    {
        return runner.run(program, arguments, timeout);
    }
    catch (const std::exception &error)
    {
        CommandResult failed;
        failed.error_text = QString::fromStdString(describe_exception(error));
        return failed;
    }
}

bool ran_to_end(const CommandResult &result) { return result.started && !result.timed_out; }

// A version read at an earlier start, and the file it was read from.
struct KeptVersion
{
    QString file; // canonical path
    FileIdentity identity;
    QString version_text;
    QList<int> numbers;
};

// A launcher script larger than this is not one.
constexpr qint64 MAX_LAUNCHER_BYTES = 64 * 1024;

std::optional<FileIdentity> identity_of(const QString &file) { return file_identity(to_path(file)); }

// The files a launcher script (a distribution's "chromium" or "google-chrome" wrapper) may start: the
// executable files it names by absolute path, and those beside it with "chrom" in their names. A
// browser update replaces them and leaves the script as it was.
QStringList launched_files(const QString &script)
{
    QFile file(script);
    if (file.size() > MAX_LAUNCHER_BYTES || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("#!"))
        return {};
    QStringList found;
    const auto add = [&found, &script](const QString &candidate) {
        const QFileInfo info(candidate);
        const QString canonical = info.canonicalFilePath();
        if (info.isFile() && info.isExecutable() && !canonical.isEmpty() && canonical != script &&
            !found.contains(canonical))
            found.append(canonical);
    };
    static const QRegularExpression absolute(QStringLiteral(R"((/[A-Za-z0-9._+\-/]+))"));
    for (auto match = absolute.globalMatch(QString::fromUtf8(bytes)); match.hasNext();)
        add(match.next().captured(1));
    const QDir folder = QFileInfo(script).absoluteDir();
    for (const QString &name : folder.entryList(QDir::Files | QDir::Executable, QDir::Name))
        if (name.contains(QStringLiteral("chrom"), Qt::CaseInsensitive))
            add(folder.filePath(name));
    return found;
}

// The file a candidate path leads to, as it is now; nothing when it cannot be told. For a launcher
// script the identity also changes when a file it starts changes. A candidate that leads to a file
// of another name (a snap's link to the snap program) is never told apart from its updates: nothing.
std::optional<std::pair<QString, FileIdentity>> identify(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).fileName().contains(QStringLiteral("chrom"), Qt::CaseInsensitive))
        return std::nullopt;
    std::optional<FileIdentity> identity = identity_of(canonical);
    if (!identity)
        return std::nullopt;
    for (const QString &launched : launched_files(canonical))
    {
        const std::optional<FileIdentity> other = identity_of(launched);
        if (!other)
            return std::nullopt;
        // Folded in, so that the kept file keeps its shape: another file or a newer one moves them.
        identity->file_id ^= other->file_id * 0x9E3779B97F4A7C15ULL + other->device;
        identity->modified_ns = std::max(identity->modified_ns, other->modified_ns);
        identity->size += other->size;
    }
    return std::make_pair(canonical, *identity);
}

template <typename T> T member(const Json &entry, const char *key)
{
    // Throws on a missing member or one of another kind; the whole file is then ignored.
    return entry.at(key).get<T>();
}

std::vector<KeptVersion> read_kept_versions(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    try
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        const Json document = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        std::vector<KeptVersion> kept;
        for (const Json &entry : document.at("binaries"))
        {
            KeptVersion each;
            each.file = QString::fromStdString(member<std::string>(entry, "path"));
            each.identity.device = member<std::uint64_t>(entry, "device");
            each.identity.file_id = member<std::uint64_t>(entry, "file_id");
            each.identity.size = member<std::int64_t>(entry, "size");
            each.identity.modified_ns = member<std::int64_t>(entry, "modified_ns");
            each.version_text = QString::fromStdString(member<std::string>(entry, "version_text"));
            for (const int number : member<std::vector<int>>(entry, "numbers"))
                each.numbers.append(number);
            if (each.numbers.isEmpty())
                throw std::runtime_error("a version without numbers");
            kept.push_back(std::move(each));
        }
        return kept;
    }
    catch (const std::exception &error)
    {
        // Only a time saver: without it every candidate is probed, and the file is written anew.
        VLOG_DEBUG(log, "Ignoring the kept Chrome versions in {}: {}", display(path), error.what());
        return {};
    }
}

void write_kept_versions(const QString &path, const std::vector<KeptVersion> &kept)
{
    try
    {
        paths::ensure_directories();
        Json binaries = Json::array();
        for (const KeptVersion &each : kept)
        {
            Json numbers = Json::array();
            for (const int number : each.numbers)
                numbers.push_back(number);
            binaries.push_back(Json{{"path", each.file.toStdString()},
                                    {"device", each.identity.device},
                                    {"file_id", each.identity.file_id},
                                    {"size", each.identity.size},
                                    {"modified_ns", each.identity.modified_ns},
                                    {"version_text", each.version_text.toStdString()},
                                    {"numbers", numbers}});
        }
        const std::string text = Json{{"binaries", binaries}}.dump(2) + "\n";
        if (const std::optional<QString> error = save_file(path, QByteArray::fromStdString(text), OWNER_ONLY))
            throw std::runtime_error(error->toStdString());
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Could not keep the Chrome versions in {}: {}", display(path), error.what());
    }
}
} // namespace

std::optional<QList<int>> parse_chrome_version(const QString &output)
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]+(?:\\.[0-9]+)+"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    QList<int> numbers;
    for (const QString &part : match.captured(0).split(u'.'))
    {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            return std::nullopt; // a figure too large for any real version
        numbers.append(number);
    }
    return numbers;
}

bool is_existing_file(const QString &path) { return QFileInfo(path).isFile(); }

QStringList windows_chrome_candidates(const QProcessEnvironment &environment, const FileExists &exists)
{
    QStringList paths;
    for (const QString &variable :
         {QStringLiteral("PROGRAMFILES"), QStringLiteral("PROGRAMFILES(X86)"), QStringLiteral("LOCALAPPDATA")})
    {
        const QString folder = environment.value(variable);
        if (!folder.isEmpty())
            paths.append(QDir::toNativeSeparators(QDir(folder).filePath(WINDOWS_CHROME_SUFFIX)));
    }
    return keep_existing_once(paths, exists);
}

QStringList macos_chrome_candidates(const QString &home, const FileExists &exists)
{
    return keep_existing_once(
        {MACOS_CHROME, MACOS_CHROME_BETA, MACOS_CHROME_DEV, QDir(home).filePath(MACOS_USER_CHROME)}, exists);
}

QStringList linux_chrome_candidates(const QString &system_bin, const QStringList &search_path)
{
    QStringList paths;
    for (const QString &name : LINUX_CHROME_NAMES)
        paths.append(QDir(system_bin).filePath(name));
    for (const QString &name : LINUX_CHROME_NAMES)
        paths.append(QStandardPaths::findExecutable(name, search_path));
    return keep_existing_once(paths, is_existing_file);
}

QStringList default_chrome_candidates()
{
#if defined(Q_OS_WIN)
    return windows_chrome_candidates(QProcessEnvironment::systemEnvironment());
#elif defined(Q_OS_MACOS)
    return macos_chrome_candidates(QDir::homePath());
#elif defined(Q_OS_LINUX)
    return linux_chrome_candidates();
#else
    return {};
#endif
}

ChromeVersionDetector::ChromeVersionDetector(ChromeProbeSettings settings) : m_settings(std::move(settings))
{
    if (!m_settings.runner)
        m_settings.runner = std::make_shared<ProcessCommandRunner>();
}

std::optional<ChromeVersion> ChromeVersionDetector::detect() const
{
    const bool keeping = !m_settings.kept_versions_file.isEmpty();
    const std::vector<KeptVersion> kept =
        keeping ? read_kept_versions(m_settings.kept_versions_file) : std::vector<KeptVersion>();
    // The versions of the files looked at this time, which is all the next start needs.
    std::vector<KeptVersion> keep;
    std::optional<ChromeVersion> chosen;
    for (const QString &path : m_settings.candidates)
    {
        const auto file = keeping ? identify(path) : std::nullopt;
        std::optional<ChromeVersion> version;
        if (file)
        {
            const auto same = std::find_if(kept.begin(), kept.end(), [&](const KeptVersion &each) {
                return each.file == file->first && each.identity == file->second;
            });
            if (same != kept.end())
                version = ChromeVersion{path, same->version_text, same->numbers};
        }
        if (!version)
            version = probe(path);
        if (!version)
            continue;
        // Identified before the probe: a file replaced while it ran is probed again next time.
        if (file)
            keep.push_back({file->first, file->second, version->version_text, version->numbers});
        if (version->major() >= m_settings.wanted_major)
        {
            chosen = std::move(version);
            break;
        }
        VLOG_DEBUG(log, "Chrome at {} is older than {}: {}", display(path), m_settings.wanted_major,
                   version->version_text.toStdString());
        // Until a recent enough one turns up, the newest so far; of equal versions the earlier candidate.
        if (!chosen || std::lexicographical_compare(chosen->numbers.begin(), chosen->numbers.end(),
                                                    version->numbers.begin(), version->numbers.end()))
            chosen = std::move(version);
    }
    if (keeping &&
        !std::equal(kept.begin(), kept.end(), keep.begin(), keep.end(), [](const KeptVersion &a, const KeptVersion &b) {
            return a.file == b.file && a.identity == b.identity && a.version_text == b.version_text &&
                   a.numbers == b.numbers;
        }))
        write_kept_versions(m_settings.kept_versions_file, keep);
    if (!chosen)
    {
        VLOG_WARNING(log, "Chrome binary not found in expected locations.");
        return std::nullopt;
    }
    VLOG_INFO(log, "Detected Chrome at {}: {}", display(chosen->path), chosen->version_text.toStdString());
    return chosen;
}

std::optional<ChromeVersion> ChromeVersionDetector::probe(const QString &path) const
{
    if (m_settings.read_file_metadata)
    {
        if (auto version = _read_file_metadata(path))
            return version;
    }
    return _run_version_command(path);
}

std::optional<ChromeVersion> ChromeVersionDetector::_read_file_metadata(const QString &path) const
{
    const QString script = QStringLiteral("(Get-Item \"") + powershell_double_quoted(path) +
                           QStringLiteral("\").VersionInfo.ProductVersion");
    const CommandResult result =
        run_guarded(*m_settings.runner, QStringLiteral("powershell"),
                    {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script}, m_settings.timeout);
    if (!ran_to_end(result))
    {
        VLOG_DEBUG(log, "Failed to read file version info for {}\n{}", display(path), result.error_text.toStdString());
        return std::nullopt;
    }
    const QString output = result.standard_output.trimmed();
    if (output.isEmpty())
        return std::nullopt;
    const auto numbers = parse_chrome_version(output);
    if (!numbers)
        return std::nullopt;
    ChromeVersion version{path, QStringLiteral("Google Chrome ") + output, *numbers};
    VLOG_DEBUG(log, "Read Chrome version from file metadata: {}", version.version_text.toStdString());
    return version;
}

std::optional<ChromeVersion> ChromeVersionDetector::_run_version_command(const QString &path) const
{
    const CommandResult result =
        run_guarded(*m_settings.runner, path, {QStringLiteral("--version")}, m_settings.timeout);
    if (!ran_to_end(result))
    {
        VLOG_DEBUG(log, "Failed to run {} --version\n{}", display(path), result.error_text.toStdString());
        return std::nullopt;
    }
    QString output = result.standard_output.trimmed();
    if (output.isEmpty())
        output = result.standard_error.trimmed();
    if (output.isEmpty())
        return std::nullopt;
    const auto numbers = parse_chrome_version(output);
    if (!numbers)
    {
        VLOG_DEBUG(log, "Could not parse Chrome version from {}: {}", display(path), output.toStdString());
        return std::nullopt;
    }
    return ChromeVersion{path, output, *numbers};
}

std::optional<ChromeVersion> detect_chrome_version()
{
    ChromeProbeSettings settings;
    settings.kept_versions_file = paths::CHROME_VERSION_FILE();
    return ChromeVersionDetector(std::move(settings)).detect();
}
} // namespace vorn
