#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

// Once per run the program asks its release site for the newest released version and sends the
// seller to the release page once for each version newer than the running one.
namespace vorn::update_checker
{
// The release site: the project's pages on GitHub Pages, where the release build publishes
// latest.json beside the release page.
inline constexpr const char *LATEST_RELEASE_API = "https://vorn-app.github.io/VORN/latest.json";
inline constexpr const char *UPDATE_PAGE_URL = "https://vorn-app.github.io/VORN/";
inline constexpr int REQUEST_TIMEOUT_SECONDS = 3;
inline constexpr long HTTP_BAD_REQUEST = 400;
// The release document is a few hundred bytes; a larger answer is not one.
inline constexpr std::size_t MAX_RELEASE_DOCUMENT_BYTES = 64 * 1024;

// Opens a web address in the desktop's browser; false when it could not. May throw.
using PageOpener = std::function<bool(const QUrl &)>;

struct UpdateCheckerSettings
{
    QString release_document{QString::fromLatin1(LATEST_RELEASE_API)};
    // For connecting and for each read, anew for each redirect; redirects never leave the host of the
    // address asked for.
    std::chrono::milliseconds timeout{std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)};
    std::filesystem::path ca_bundle; // empty: the bundle shipped with the program
    QString state_file;              // empty: UPDATE_STATE_FILE of the data folder
    QUrl update_page{QString::fromLatin1(UPDATE_PAGE_URL)};
    PageOpener open_page; // empty: the desktop's default browser
    // Polled while the request runs; true ends it at once as a failed check (used at shutdown).
    std::function<bool()> cancelled;
};

// The running program's version (APP_VERSION).
QString get_current_version();

// Whether `latest` is newer than `current`: by version ordering when both are valid release
// versions, otherwise by their dot-separated digit sequences. False when either is empty.
bool is_update_available(const QString &current, const QString &latest);

// The request, the state file and the page opening of the check. Safe to use from one background
// thread; nothing here touches a widget.
class UpdateChecker final
{
public:
    explicit UpdateChecker(UpdateCheckerSettings settings = {});

    // The newest released version, without its leading "v"s, or nothing on any failure (logged).
    std::optional<QString> get_latest_version() const { return get_latest_version(m_settings.release_document); }
    std::optional<QString> get_latest_version(const QString &address) const;

    // The version the seller was last sent to the release page for, or nothing.
    std::optional<QString> last_prompted_version() const;

    // Opens the release page unless it was already opened for `latest`, and records `latest` once the
    // browser opened. Returns whether a browser was opened.
    bool maybe_open_update_page(const std::optional<QString> &latest) const;

    const QString &state_file() const { return m_state_file; }

private:
    void save_last_prompted_version(const QString &version) const;

    UpdateCheckerSettings m_settings;
    QString m_state_file;
};
} // namespace vorn::update_checker
