#pragma once

#include "platform/desktop_notifier.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

namespace vorn
{
// The tray's message balloon, for systems whose notifications are not reached over D-Bus (macOS,
// Windows). The icon shows from the first message on; a system without a tray is logged once.
class TrayNotifier final : public QObject, public DesktopNotifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayNotifier)

public:
    explicit TrayNotifier(const QIcon &icon, QObject *parent = nullptr);

    void notify(const QString &title, const QString &body) override;

private:
    QSystemTrayIcon m_tray;
    bool m_failure_logged = false;
};
} // namespace vorn
