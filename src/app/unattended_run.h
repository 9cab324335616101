#pragma once

#include "app/macro/macro_plugin.h"
#include "platform/desktop_notifier.h"
#include "platform/sleep_inhibitor.h"

#include <QObject>
#include <QString>

#include <memory>

namespace vorn
{
class IniConfig;

// What lets a seller leave a run alone: the machine is kept awake from a run's start to its end,
// whatever ends it, and the seller hears of each completed item, of each item whose payment needs
// checking, and of the run's end. Both are on
// unless the configuration's [Unattended] keep_awake / notifications say otherwise; the switches
// write back into the configuration.
//
// Interface thread only; the macro plugin's signals arrive queued.
class UnattendedRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UnattendedRun)

public:
    static constexpr const char *SECTION = "Unattended";
    static constexpr const char *KEEP_AWAKE_KEY = "keep_awake";
    static constexpr const char *NOTIFICATIONS_KEY = "notifications";
    static constexpr const char *HOLD_REASON = "매크로 실행 중";

    // Null services do nothing: a build or a test without a desktop.
    UnattendedRun(MacroPlugin &macro, IniConfig &config, std::unique_ptr<SleepInhibitor> inhibitor = nullptr,
                  std::unique_ptr<DesktopNotifier> notifier = nullptr, QObject *parent = nullptr);
    // Releases a hold still taken.
    ~UnattendedRun() override;

    // Replaces the services; a hold taken with the old inhibitor is released first and taken again
    // with the new one while a run works.
    void set_services(std::unique_ptr<SleepInhibitor> inhibitor, std::unique_ptr<DesktopNotifier> notifier);

    bool keep_awake() const;
    // Takes effect at once: turned off during a run, the hold is released; turned on, it is taken.
    void set_keep_awake(bool on);
    bool notifications() const;
    void set_notifications(bool on);
    // A scheduled run waiting for its time keeps the machine awake as a run does: asleep, it would
    // not start.
    void set_schedule_waiting(bool waiting);

    // The notification's texts for a run's end and for an item that reads "완료".
    static QString run_end_title(const RunEnd &end);
    static QString run_end_body(const RunEnd &end);
    static QString item_completed_title();
    // A scheduled run could not start at its time: the seller hears why.
    void tell_scheduled_start_refused(const QString &reason);
    static QString scheduled_start_refused_title();
    // The notification of an item whose payment must be checked on the site.
    static QString item_needs_check_title();
    static QString item_needs_check_body(const QString &item);

signals:
    // Told with the desktop's notice, for the other channels that carry the run's news.
    void scheduled_start_refused(const QString &reason);

private:
    void _on_macro_status(bool running);
    void _on_item_completed(const QString &item);
    void _on_item_needs_check(const QString &item);
    void _on_run_ended(const RunEnd &end);
    // Holds while a run works or a schedule waits and keeping awake is on; releases otherwise.
    void _update_hold();
    void _hold();
    void _release();
    void _write(const char *key, bool on);
    void _notify(const QString &title, const QString &body);

    IniConfig &m_config;
    std::unique_ptr<SleepInhibitor> m_inhibitor;
    std::unique_ptr<DesktopNotifier> m_notifier;
    bool m_running = false;
    bool m_schedule_waiting = false;
    bool m_holding = false;
};
} // namespace vorn
