#pragma once

#include "domain/installed_chrome.h"

#include <QMessageBox>
#include <QUrl>

#include <functional>
#include <optional>

namespace vorn
{
using UrlOpener = std::function<void(const QUrl &)>;

// Opens a web address in the desktop's default browser.
void open_in_default_browser(const QUrl &url);

// The warning shown when no recent enough Chrome is installed. It offers the Chrome download page;
// the caller opens it when the seller chose download_button().
class ChromeUpdateDialog final : public QMessageBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChromeUpdateDialog)

public:
    explicit ChromeUpdateDialog(const std::optional<ChromeVersion> &detected, QWidget *parent = nullptr);

    QAbstractButton *download_button() const { return m_download_button; }
    bool download_chosen() const { return clickedButton() == m_download_button; }

private:
    QAbstractButton *m_download_button = nullptr;
};

// True when the detected Chrome's major version is at least minimum_major. Otherwise logs the error,
// shows ChromeUpdateDialog modally, opens the download page through open_url when the seller asks for
// it, and returns false once the dialog has closed.
bool ensure_minimum_chrome_version(const std::optional<ChromeVersion> &detected, const UrlOpener &open_url,
                                   QWidget *parent = nullptr, int minimum_major = MINIMUM_CHROME_MAJOR);

} // namespace vorn
