/*
 * Stops at a modal warning when Chrome is missing or too old, and offers its download page.
 * ensure_minimum_chrome_version compares the versions and builds the dialog only when the check
 * fails. The download button merely ends the dialog; the page is opened afterwards through the
 * given UrlOpener, so a caller can supply its own way of opening it.
 */
#include "ui/chrome_update_dialog.h"

#include "platform/logger.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.chrome_update_dialog");

QString download_url() { return QString::fromLatin1(CHROME_DOWNLOAD_URL); }

// The texts are rich text, where only <br> breaks a line and program output must be escaped to show
// as written.
QString main_text(const std::optional<ChromeVersion> &detected)
{
    const QString requirement = QStringLiteral("Chrome %1 이상이 필요합니다.").arg(MINIMUM_CHROME_MAJOR);
    const QString installed = detected ? QStringLiteral("현재 설치된 버전: ") + detected->version_text.toHtmlEscaped()
                                       : QStringLiteral("설치된 Chrome을 찾을 수 없습니다.");
    return requirement + QStringLiteral("<br>") + installed;
}

QString informative_text()
{
    const QString url = download_url().toHtmlEscaped();
    // A single arg() call replaces both places of %1, the link target and the visible text.
    return QStringLiteral("최신 Chrome을 설치하려면 아래 링크를 여세요:<br><a href=\"%1\">%1</a>").arg(url);
}
} // namespace

void open_in_default_browser(const QUrl &url) { QDesktopServices::openUrl(url); }

ChromeUpdateDialog::ChromeUpdateDialog(const std::optional<ChromeVersion> &detected, QWidget *parent)
    : QMessageBox(parent)
{
    setObjectName(QStringLiteral("chrome_update_dialog"));
    setIcon(QMessageBox::Warning);
    setWindowTitle(QStringLiteral("Chrome 업데이트 필요"));
    setWindowModality(Qt::ApplicationModal);
    setTextFormat(Qt::RichText);
    setText(main_text(detected));
    // This creates the informative label, so it has to run before the label is looked up by name
    // below.
    setInformativeText(informative_text());
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    // QMessageBox applies the format and the flags to its main label only; the link is in the
    // informative one.
    if (auto *informative = findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
    {
        informative->setTextFormat(Qt::RichText);
        informative->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
    m_download_button = addButton(QStringLiteral("Chrome 다운로드 열기"), QMessageBox::AcceptRole);
    addButton(QMessageBox::Close);
    // The member is a QAbstractButton, while setDefaultButton takes a QPushButton, hence the cast.
    setDefaultButton(qobject_cast<QPushButton *>(m_download_button));
}

bool ensure_minimum_chrome_version(const std::optional<ChromeVersion> &detected, const UrlOpener &open_url,
                                   QWidget *parent, int minimum_major)
{
    // A Chrome that was not detected fails the check just like one that is too old.
    if (detected && detected->major() >= minimum_major)
        return true;

    VLOG_ERROR(log, "Unsupported Chrome version detected: {} (requires >= {})",
               detected ? detected->version_text.toStdString() : std::string("unknown"), minimum_major);
    ChromeUpdateDialog dialog(detected, parent);
    dialog.exec();
    // The clicked button is known only after exec() has returned. An empty UrlOpener is skipped,
    // as calling it would throw.
    if (dialog.download_chosen() && open_url)
        open_url(QUrl(download_url()));
    return false;
}

} // namespace vorn
