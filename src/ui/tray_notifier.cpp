/*
 * Shows a title and text as a tray balloon, or drops the message when the system has no tray.
 */
#include "ui/tray_notifier.h"

#include "platform/logger.h"

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.presentation.tray_notifier");
    return logger;
}
} // namespace

TrayNotifier::TrayNotifier(const QIcon &icon, QObject *parent) : QObject(parent), m_tray(icon)
{
    m_tray.setToolTip(QStringLiteral("VORN"));
}

void TrayNotifier::notify(const QString &title, const QString &body)
{
    // Asked on every call, so messages start to appear if a tray turns up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
    {
        if (!m_failure_logged)
            VLOG_WARNING(log(), "알림 영역을 사용할 수 없어 데스크톱 알림을 보내지 않습니다.");
        m_failure_logged = true;
        return;
    }
    // Qt shows no message for a hidden icon.
    m_tray.show();
    m_tray.showMessage(title, body, QSystemTrayIcon::Information);
}
} // namespace vorn
