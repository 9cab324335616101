/*
 * Fetches the latest version from a release document, compares versions, and opens the update page
 * unless the state file already names that version. maybe_open_update_page() does not look at the
 * running version, so a caller has to ask is_update_available() itself. Failures in fetching,
 * reading state, opening the page or saving are logged and become an empty or false result, so a
 * failed check does not disturb the program.
 */
#include "platform/update_checker.h"

#include "domain/json.h"
#include "platform/app_paths.h"
#include "platform/https_client.h"
#include "platform/logger.h"
#include "platform/pep440.h"
#include "platform/save_file.h"
#include "platform/versioning.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <exception>
#include <vector>

namespace vorn::update_checker
{
namespace
{
const Logger log = setup_logger("vorn.infrastructure.update_checker");

// The state file holds this one key, so a newly prompted version replaces the one before.
constexpr const char *STATE_KEY = "last_prompted_version";

// Digits of each dot-separated piece, as decimal numbers of any length; a piece without digits is 0.
std::vector<pep440::Number> digit_sequence(const QString &version)
{
    std::vector<pep440::Number> sequence;
    for (const QString &piece : version.split(u'.'))
    {
        QString digits;
        for (const QChar c : piece)
        {
            // isDigit() also accepts digits of other scripts; digitValue() turns them into the
            // ASCII digits Number requires. The piece "2-x3" gives 23.
            if (c.isDigit())
                digits += QChar(u'0' + c.digitValue());
        }
        sequence.emplace_back(digits);
    }
    return sequence;
}

// Unlike pep440::compare(), this keeps trailing zeros: with equal shared pieces the longer
// sequence is greater, so 1.2.0 counts as newer than 1.2.
bool sequence_greater(const std::vector<pep440::Number> &a, const std::vector<pep440::Number> &b)
{
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i)
    {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return a.size() > b.size();
}

// Drops a whole run of them: "vV1.0" becomes "1.0".
QString strip_leading_v(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && (text.at(first) == u'v' || text.at(first) == u'V'))
        ++first;
    return text.mid(first);
}

// The desktop services belong to the interface thread (on Windows the shell call wants its COM set-up),
// so a check on a background thread hands the opening over and waits for its answer.
bool open_in_desktop_browser(const QUrl &url)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        throw std::runtime_error("no application to open the browser with");
    // Called directly here, since a blocking queued call to the own thread would wait for itself
    // forever.
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    // The lambda may hold references to these locals because the blocking call returns only after
    // it has run.
    bool opened = false;
    if (!QMetaObject::invokeMethod(
            app, [&opened, &url] { opened = QDesktopServices::openUrl(url); }, Qt::BlockingQueuedConnection))
        throw std::runtime_error("the interface thread did not take the request");
    return opened;
}
} // namespace

QString get_current_version() { return versioning::APP_VERSION(); }

bool is_update_available(const QString &current, const QString &latest)
{
    // An unknown version on either side never counts as an update.
    if (current.isEmpty() || latest.isEmpty())
        return false;
    const auto current_version = pep440::parse(current);
    const auto latest_version = pep440::parse(latest);
    // Both texts must parse, so that the two sides are always compared by the same rule. Here
    // 1.10.0 is newer than 1.9.2.
    if (current_version && latest_version)
        return pep440::compare(*latest_version, *current_version) > 0;
    // For "build.12" against "build.9" this compares [0, 12] with [0, 9] and finds an update.
    return sequence_greater(digit_sequence(latest), digit_sequence(current));
}

// Fills in the default state file and browser opener, so later code can call open_page without
// checking it. m_state_file is read from m_settings, as the parameter has been moved from;
// m_settings must therefore be declared before it.
UpdateChecker::UpdateChecker(UpdateCheckerSettings settings)
    : m_settings(std::move(settings)),
      m_state_file(m_settings.state_file.isEmpty() ? paths::UPDATE_STATE_FILE() : m_settings.state_file)
{
    if (!m_settings.open_page)
        m_settings.open_page = &open_in_desktop_browser;
}

std::optional<QString> UpdateChecker::get_latest_version(const QString &address) const
{
    Json document;
    try
    {
        https::Options options;
        options.timeout = m_settings.timeout;
        options.max_body_bytes = MAX_RELEASE_DOCUMENT_BYTES;
        options.user_agent = "VORN/" + get_current_version().toStdString();
        options.ca_bundle = m_settings.ca_bundle;
        // The release site may move the document within itself; anywhere else is not the release site.
        if (const std::string host = https::https_host(address.toStdString()); !host.empty())
            options.allowed_hosts = {host};
        // The callback keeps its own copy of cancelled and returns false once that reports true.
        if (m_settings.cancelled)
            options.progress = [cancelled = m_settings.cancelled](std::uint64_t, std::uint64_t) {
                return !cancelled();
            };

        const https::Response response = https::get(address.toStdString(), options);
        // Statuses below this go on to the parser, where a body that is not JSON throws and ends
        // in the handler for std::exception.
        if (response.status >= HTTP_BAD_REQUEST)
        {
            VLOG_INFO(log, "Latest version check returned HTTP {}", response.status);
            return std::nullopt;
        }
        document = Json::parse(response.body);
    }
    catch (const https::HttpsError &error)
    {
        VLOG_DEBUG(log, "최신 버전을 확인하지 못했습니다: {}", error.what());
        return std::nullopt;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Unexpected error while checking latest version.\n{}", describe_exception(error));
        return std::nullopt;
    }

    // Valid JSON can still be a list, or have no "version" text; both count as no answer.
    if (!document.is_object())
        return std::nullopt;
    const auto found = document.find("version");
    if (found == document.end() || !found->is_string())
        return std::nullopt;
    // "v1.4.2" becomes "1.4.2"; a text of nothing but "v" becomes empty and is dropped below.
    const QString version = strip_leading_v(QString::fromStdString(found->get<std::string>())).trimmed();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

std::optional<QString> UpdateChecker::last_prompted_version() const
{
    QFile file(m_state_file);
    // A missing file is the normal state before the first prompt, so it is not logged.
    if (!file.exists())
        return std::nullopt;
    try
    {
        // Thrown to reach the handler below, where an unreadable file is treated like a broken
        // one: logged, then taken as no version prompted yet.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open " + m_state_file.toStdString() + ": " +
                                     file.errorString().toStdString());
        const Json state = Json::parse(file.readAll().toStdString());
        if (!state.is_object())
            return std::nullopt;
        const auto found = state.find(STATE_KEY);
        if (found == state.end() || !found->is_string())
            return std::nullopt;
        const QString version = QString::fromStdString(found->get<std::string>());
        if (version.isEmpty())
            return std::nullopt;
        return version;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Failed to load update state; proceeding without cache.\n{}", describe_exception(error));
        return std::nullopt;
    }
}

bool UpdateChecker::maybe_open_update_page(const std::optional<QString> &latest) const
{
    if (!latest || latest->isEmpty())
        return false;
    // An absent stored version equals no text, so the page may open. The texts must match exactly:
    // 1.0 and 1.0.0 count as different prompts.
    if (last_prompted_version() == *latest)
        return false;

    bool opened = false;
    try
    {
        opened = m_settings.open_page(m_settings.update_page);
    }
    catch (const std::exception &error)
    {
        VLOG_INFO(log, "업데이트 페이지를 열지 못했습니다: {}", error.what());
        return false;
    }
    // Saved only once the page has opened, so a failed attempt is repeated at the next call.
    if (opened)
        save_last_prompted_version(*latest);
    return opened;
}

// Errors end here, because the page is already open by now; the cost of a lost save is that it may
// open again for the same version. dump() quotes the version and escapes characters outside ASCII.
void UpdateChecker::save_last_prompted_version(const QString &version) const
{
    try
    {
        paths::ensure_directories();
        // One line, key and value separated by ": ", no line break at the end.
        const std::string text =
            std::string("{\"") + STATE_KEY + "\": " + Json(version.toStdString()).dump(-1, ' ', true) + "}";
        // save_file() returns a value only on failure.
        if (const std::optional<QString> error = save_file(m_state_file, QByteArray::fromStdString(text)))
            throw std::runtime_error("cannot write " + m_state_file.toStdString() + ": " + error->toStdString());
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Failed to persist update state.\n{}", describe_exception(error));
    }
}
} // namespace vorn::update_checker
