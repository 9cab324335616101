/*
 * Finds an installed Chrome and its version. The candidate functions build a list of paths per
 * platform, in order of preference, and reduce it to existing files, each named once.
 * ChromeVersionDetector::detect probes that order through the settings' command runner, stops at
 * the first version that is recent enough and otherwise settles for the newest one seen. A probe
 * reads the file's metadata where the settings ask for it, then falls back to running the program
 * with --version. Failures along the way become an empty optional and a log line at most.
 */
#include "infrastructure/chrome_version.h"

#include "infrastructure/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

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
// Unlike the three paths above this one has no leading slash: it is joined to the home folder, and
// QDir::filePath would return an absolute path unchanged.
const QString MACOS_USER_CHROME = QStringLiteral("Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
const QStringList LINUX_CHROME_NAMES = {QStringLiteral("google-chrome-stable"), QStringLiteral("google-chrome"),
                                        QStringLiteral("chromium"), QStringLiteral("chromium-browser")};

std::string display(const QString &path) { return QDir::toNativeSeparators(path).toStdString(); }

// Two paths name the same candidate when they lead to the same file (a symlink on PATH to the file in
// /usr/bin, or two environment variables holding the same folder).
QString file_identity(const QString &path)
{
    const QFileInfo info(path);
    // Empty when the file does not exist on disk, which can happen when the caller's `exists`
    // answers by other means than the file system; the cleaned absolute path then serves as the
    // identity.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Keeps the order of `paths`, which is the order of preference: of two names for one file the
// earlier stays, spelled as it was given and not as its resolved target. Empty entries are dropped
// before `exists` is asked.
QStringList keep_existing_once(const QStringList &paths, const FileExists &exists)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &path : paths)
    {
        if (path.isEmpty() || !exists(path))
            continue;
        const QString identity = file_identity(path);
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

// The exit code is not looked at: a command that finished with an error still counts, and its
// output decides whether a version can be read.
bool ran_to_end(const CommandResult &result) { return result.started && !result.timed_out; }
} // namespace

// Takes the first run of digits that holds at least one dot, so "Google Chrome 126.0.6478.127"
// gives 126, 0, 6478, 127, while a lone "126" gives nothing. If one part does not fit an int the
// whole text is refused; no later match is tried.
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
        // An unset variable gives an empty folder, and joining the suffix to that would name a
        // file relative to the working directory.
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

// Every name in `system_bin` comes before any name found on the search path. An empty
// `search_path` makes findExecutable use the PATH variable.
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
    // Both ways of probing dereference the runner without a check, so it must be set from here on.
    if (!m_settings.runner)
        m_settings.runner = std::make_shared<ProcessCommandRunner>();
}

std::optional<ChromeVersion> ChromeVersionDetector::detect() const
{
    std::optional<ChromeVersion> chosen;
    // With 120 wanted and candidates 99.0.1, 115.0.2 and 121.0.0, the first two are remembered in
    // turn and the third ends the search; candidates after it are never run. Numbers are compared
    // as integers, so 99 is older than 115, and a version that is only the beginning of another,
    // such as 115.0 against 115.0.2, is the older one.
    for (const QString &path : m_settings.candidates)
    {
        auto version = probe(path);
        if (!version)
            continue;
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
    if (!chosen)
    {
        VLOG_WARNING(log, "Chrome binary not found in expected locations.");
        return std::nullopt;
    }
    VLOG_INFO(log, "Detected Chrome at {}: {}", display(chosen->path), chosen->version_text.toStdString());
    return chosen;
}

// Any failure to read the metadata, not only a missing version, leads on to the command, so one
// candidate can use up the timeout twice.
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
    // -NoProfile keeps the user's profile scripts from running, which could print text ahead of
    // the version or use up the timeout.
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
    // PowerShell prints the bare number, so the product name is put in front to give version_text
    // the same form as the answer to --version.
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
    // Standard error is consulted only when standard output is blank, so warnings printed beside a
    // proper answer do not get into the version text.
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
    // version_text keeps the whole trimmed output, while `numbers` holds just the parsed figures
    // that detect compares.
    return ChromeVersion{path, output, *numbers};
}

std::optional<ChromeVersion> detect_chrome_version() { return ChromeVersionDetector().detect(); }
} // namespace vorn
