#pragma once

#include <QString>

namespace vorn
{
// Shows the seller a short message outside the window: the desktop's notifications on Linux, the
// tray's message elsewhere. Never fails: a desktop that does not answer is logged, once.
class DesktopNotifier
{
public:
    DesktopNotifier() = default;
    DesktopNotifier(const DesktopNotifier &) = delete;
    DesktopNotifier &operator=(const DesktopNotifier &) = delete;
    virtual ~DesktopNotifier() = default;

    virtual void notify(const QString &title, const QString &body) = 0;
};
} // namespace vorn
