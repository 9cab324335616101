/*
 * Keeps the machine awake while a macro runs or a schedule waits, and turns the macro's events
 * into desktop notifications. The macro's run status and the schedule's waiting state are kept as
 * two flags; a change of either, or of the keep-awake setting, goes through `_update_hold`, which
 * decides anew whether to hold. `m_holding` pairs each hold with one release, also across a swap
 * of the services. Item and run-end events become a title and a body and leave through `_notify`,
 * which reads its setting every time.
 */
#include "app/unattended_run.h"

#include "platform/config.h"
#include "platform/desktop_notifier.h"
#include "platform/logger.h"
#include "platform/sleep_inhibitor.h"

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.unattended_run");
    return logger;
}

QString reason_text(const RunEnd &end)
{
    // `failed` breaks out to the text after the switch, which also answers for a value that no
    // case names.
    switch (end.reason)
    {
    case RunEnd::Reason::all_done:
        // Items outside the seller's pick may still wait: "모든 항목" would say otherwise.
        return end.selection ? QStringLiteral("선택한 항목을 모두 처리했습니다.")
                             : QStringLiteral("모든 항목을 처리했습니다.");
    case RunEnd::Reason::stopped:
        return QStringLiteral("사용자가 중단했습니다.");
    case RunEnd::Reason::relogin_failed:
        return QStringLiteral("자동 재로그인에 실패해 중단했습니다.");
    case RunEnd::Reason::browser_lost:
        return QStringLiteral("브라우저가 종료되어 중단했습니다.");
    case RunEnd::Reason::failed:
        break;
    }
    return QStringLiteral("오류로 중단했습니다.");
}
} // namespace

UnattendedRun::UnattendedRun(MacroPlugin &macro, IniConfig &config, std::unique_ptr<SleepInhibitor> inhibitor,
                             std::unique_ptr<DesktopNotifier> notifier, QObject *parent)
    : QObject(parent), m_config(config), m_inhibitor(std::move(inhibitor)), m_notifier(std::move(notifier))
{
    // Queued, so the slots run from the event loop of this object's thread and not inside the
    // macro's emit; the flags then need no lock. The arguments are copied into the event.
    connect(&macro, &MacroPlugin::macro_status_signal, this, &UnattendedRun::_on_macro_status, Qt::QueuedConnection);
    connect(&macro, &MacroPlugin::item_completed, this, &UnattendedRun::_on_item_completed, Qt::QueuedConnection);
    connect(&macro, &MacroPlugin::item_needs_check, this, &UnattendedRun::_on_item_needs_check, Qt::QueuedConnection);
    connect(&macro, &MacroPlugin::run_ended, this, &UnattendedRun::_on_run_ended, Qt::QueuedConnection);
}

UnattendedRun::~UnattendedRun() { _release(); }

void UnattendedRun::set_services(std::unique_ptr<SleepInhibitor> inhibitor, std::unique_ptr<DesktopNotifier> notifier)
{
    // Remembered first because `_release` clears `m_holding`. The release must come before the
    // moves: the old inhibitor has the hold, and it is gone once replaced.
    const bool was_holding = m_holding;
    _release();
    m_inhibitor = std::move(inhibitor);
    m_notifier = std::move(notifier);
    if (was_holding)
        _hold();
}

bool UnattendedRun::keep_awake() const
{
    // A setting that throws when read counts as on, like the fallback passed here.
    try
    {
        return m_config.get_boolean(SECTION, KEEP_AWAKE_KEY, true);
    }
    catch (const std::exception &)
    {
        return true;
    }
}

void UnattendedRun::set_keep_awake(bool on)
{
    // Written before the update, which reads the setting back through `keep_awake`; a change
    // during a run thus takes effect at once.
    _write(KEEP_AWAKE_KEY, on);
    _update_hold();
}

bool UnattendedRun::notifications() const
{
    try
    {
        return m_config.get_boolean(SECTION, NOTIFICATIONS_KEY, true);
    }
    catch (const std::exception &)
    {
        return true;
    }
}

void UnattendedRun::set_notifications(bool on) { _write(NOTIFICATIONS_KEY, on); }

void UnattendedRun::_write(const char *key, bool on)
{
    // Kept in settings.ini with the seller's other choices, for the next start.
    if (const std::optional<QString> error =
            m_config.save_choice(SECTION, key, on ? QStringLiteral("yes") : QStringLiteral("no")))
        VLOG_WARNING(log(), "설정을 저장하지 못했습니다: {}", error->toStdString());
}

QString UnattendedRun::run_end_title(const RunEnd &end)
{
    // Any reason but `all_done`, the user's own stop included, gets the "중단" title.
    return end.reason == RunEnd::Reason::all_done ? QStringLiteral("VORN 매크로 완료")
                                                  : QStringLiteral("VORN 매크로 중단");
}

QString UnattendedRun::run_end_body(const RunEnd &end)
{
    // Left out at zero. With done 3, needs_check 1 and pending 2 the counts read "완료 3건, 확인 필요 1건,
    // 남은 항목 2건".
    const QString checks =
        end.needs_check > 0 ? QStringLiteral(", 확인 필요 %1건").arg(QString::number(end.needs_check)) : QString();
    return QStringLiteral("%1 완료 %2건%3, 남은 항목 %4건")
        .arg(reason_text(end), QString::number(end.done), checks, QString::number(end.pending));
}

void UnattendedRun::tell_scheduled_start_refused(const QString &reason)
{
    // The notification depends on the setting; the signal is emitted either way.
    _notify(scheduled_start_refused_title(), reason);
    emit scheduled_start_refused(reason);
}

QString UnattendedRun::scheduled_start_refused_title() { return QStringLiteral("VORN 예약 실행 실패"); }

QString UnattendedRun::item_needs_check_title() { return QStringLiteral("VORN 확인 필요"); }

QString UnattendedRun::item_needs_check_body(const QString &item)
{
    return QStringLiteral("%1: 결제 요청 후 사이트의 응답을 확인하지 못했습니다. 사이트에서 확인한 뒤 "
                          "대기열에서 완료 또는 대기로 정리하세요. 자동으로 다시 결제하지 않습니다.")
        .arg(item);
}

QString UnattendedRun::item_completed_title() { return QStringLiteral("VORN 보관 신청 완료"); }

void UnattendedRun::_on_macro_status(bool running)
{
    m_running = running;
    _update_hold();
}

void UnattendedRun::set_schedule_waiting(bool waiting)
{
    m_schedule_waiting = waiting;
    _update_hold();
}

void UnattendedRun::_update_hold()
{
    // Either flag is enough: when a run ends while a schedule still waits, the hold stays.
    if ((m_running || m_schedule_waiting) && keep_awake())
        _hold();
    else
        _release();
}

void UnattendedRun::_on_item_completed(const QString &item) { _notify(item_completed_title(), item); }

void UnattendedRun::_on_item_needs_check(const QString &item)
{
    _notify(item_needs_check_title(), item_needs_check_body(item));
}

void UnattendedRun::_on_run_ended(const RunEnd &end) { _notify(run_end_title(end), run_end_body(end)); }

void UnattendedRun::_hold()
{
    if (m_holding || !m_inhibitor)
        return;
    // Set before the attempt and left set when it fails, so later updates neither retry nor log
    // again until a release.
    m_holding = true;
    if (m_inhibitor->hold(HOLD_REASON))
        VLOG_INFO(log(), "절전 방지 시작: 매크로가 끝날 때까지 시스템 절전을 막습니다.");
    else
        VLOG_WARNING(log(), "절전 방지를 시작하지 못했습니다.");
}

void UnattendedRun::_release()
{
    if (!m_holding)
        return;
    m_holding = false;
    // Not null here: `m_holding` is set only when there is an inhibitor, and `set_services`
    // releases before replacing it.
    m_inhibitor->release();
    VLOG_INFO(log(), "절전 방지 해제");
}

void UnattendedRun::_notify(const QString &title, const QString &body)
{
    if (!m_notifier || !notifications())
        return;
    m_notifier->notify(title, body);
}
} // namespace vorn
