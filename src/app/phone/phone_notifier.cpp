/*
 * Turns the run's events into phone messages and keeps the chosen target. Completed items gather
 * in m_completed until the batch timer fires or other run news flushes them, and _send() hands the
 * result to the channel if a service and its secret are held. The secret arrives from an
 * asynchronous read begun by set_services(). save() writes to the store on a worker, and its
 * answer comes back through a relay, which is where m_target and the settings file change.
 */
#include "app/phone/phone_notifier.h"

#include "app/macro/macro_plugin.h"
#include "app/unattended_run.h"
#include "platform/config.h"
#include "platform/context_relay.h"
#include "platform/credential_store.h"
#include "platform/logger.h"

#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.phone_notifier");
    return logger;
}

QString store_problem(const CredentialStoreError &error)
{
    return error.kind() == CredentialStoreError::Kind::unavailable
               ? QStringLiteral("시스템 자격 증명 저장소를 사용할 수 없습니다.")
               : QStringLiteral("자격 증명 저장소에 저장하지 못했습니다.");
}
} // namespace

PhoneNotifier::PhoneNotifier(MacroPlugin &macro, UnattendedRun &unattended, IniConfig &config,
                             std::chrono::milliseconds batch_window, QObject *parent)
    : QObject(parent), m_config(config)
{
    m_target.service = phone_service_from_key(m_config.get(SECTION, SERVICE_KEY));
    m_target.chat_id = m_config.get(SECTION, CHAT_KEY).trimmed();
    m_batch.setSingleShot(true);
    m_batch.setInterval(batch_window);
    connect(&m_batch, &QTimer::timeout, this, &PhoneNotifier::_flush_completed);
    // These three are queued alike, so events emitted from one thread arrive in the order they
    // were emitted. A direct connection among them could let the run's end overtake an item still
    // in the event queue.
    connect(&macro, &MacroPlugin::item_completed, this, &PhoneNotifier::_on_item_completed, Qt::QueuedConnection);
    connect(&macro, &MacroPlugin::item_needs_check, this, &PhoneNotifier::_on_item_needs_check, Qt::QueuedConnection);
    connect(&macro, &MacroPlugin::run_ended, this, &PhoneNotifier::_on_run_ended, Qt::QueuedConnection);
    connect(&unattended, &UnattendedRun::scheduled_start_refused, this, &PhoneNotifier::_on_scheduled_start_refused);
}

// Confirmations still held at the end go with the channel: the run's end, sent before, carries the count.
PhoneNotifier::~PhoneNotifier() = default;

void PhoneNotifier::set_services(std::shared_ptr<CredentialStore> store, std::unique_ptr<PhoneChannel> channel)
{
    // Both are in place before the read starts, because _load_secret() does nothing without a
    // store.
    m_store = std::move(store);
    m_channel = std::move(channel);
    _load_secret();
}

void PhoneNotifier::_load_secret()
{
    // Cleared first, so until the read answers has_secret() is false and _send() logs its message
    // instead of sending it.
    m_target.secret.clear();
    if (!m_store || m_target.service == PhoneService::off)
        return;
    const QString account = phone_service_key(m_target.service);
    // The choice can change while the read is under way, so the answer is checked against the
    // service held when it arrives. A secret already present came from a save that finished first,
    // and the older stored one must not replace it.
    m_store->read_entry_async(this, [this, account](CredentialReadResult result) {
        if (result.error)
        {
            VLOG_WARNING(log(), "휴대폰 알림 설정을 자격 증명 저장소에서 읽지 못했습니다: {}",
                         store_problem(*result.error).toStdString());
            return;
        }
        // An entry of another service is an old choice's: it does not belong to this one.
        if (result.entry && result.entry->account == account && phone_service_key(m_target.service) == account &&
            m_target.secret.isEmpty())
            m_target.secret = result.entry->secret;
    });
}

// Fills in an empty secret only for the same service. With a Discord address held, a request for
// Slack with an empty field stays empty and phone_target_problem() then rejects it, so one
// service's secret is not used for another.
PhoneTarget PhoneNotifier::_completed(PhoneTarget target) const
{
    target.secret = target.secret.trimmed();
    target.chat_id = target.chat_id.trimmed();
    if (target.secret.isEmpty() && target.service == m_target.service)
        target.secret = m_target.secret;
    return target;
}

void PhoneNotifier::save(const PhoneTarget &requested)
{
    const PhoneTarget target = _completed(requested);
    // Off skips the check because phone_target_problem() reports it as a problem, yet switching
    // off is a valid choice to save.
    if (target.service != PhoneService::off)
    {
        if (const std::optional<QString> problem = phone_target_problem(target))
        {
            emit saved(false, *problem);
            return;
        }
    }
    if (!m_store || m_store_worker.running())
    {
        emit saved(false, QStringLiteral("알림 설정을 저장하는 중입니다. 잠시 후 다시 시도하세요."));
        return;
    }
    // The relay drops the answer if this notifier is gone by then; `this` is touched on its own thread only.
    auto relay = std::make_shared<ContextRelay>(this);
    // The store and the target are captured by value, so the worker does not read members that the
    // interface thread may change meanwhile.
    m_store_worker.start("vorn-phone-store", [this, store = m_store, target, relay](std::stop_token) {
        std::optional<QString> problem;
        try
        {
            if (target.service == PhoneService::off)
                store->remove_entry();
            else
                store->write_entry({phone_service_key(target.service), target.secret});
        }
        catch (const CredentialStoreError &error)
        {
            VLOG_WARNING(log(), "휴대폰 알림 설정 저장 실패: {}", store_problem(error).toStdString());
            problem = store_problem(error);
        }
        relay->deliver([this, target, problem] {
            if (problem)
            {
                emit saved(false, *problem);
                return;
            }
            // Changed only after the store accepted the entry: a failed save leaves the earlier
            // target in use and the settings file as it was.
            m_target = target;
            _write_config(target);
            VLOG_INFO(log(), "휴대폰 알림 설정 저장: {}", phone_service_label(target.service).toStdString());
            emit saved(true, target.service == PhoneService::off ? QStringLiteral("휴대폰 알림을 껐습니다.")
                                                                 : QStringLiteral("알림 설정을 저장했습니다."));
        });
    });
}

void PhoneNotifier::_write_config(const PhoneTarget &target)
{
    // The chat id is blanked for the other services: going from Telegram to Slack writes "slack"
    // and an empty chat_id, so no old chat is left behind.
    for (const auto &[key, value] :
         {std::pair{SERVICE_KEY, phone_service_key(target.service)},
          std::pair{CHAT_KEY, target.service == PhoneService::telegram ? target.chat_id : QString()}})
    {
        if (const std::optional<QString> error = m_config.save_choice(SECTION, key, value))
            VLOG_WARNING(log(), "설정을 저장하지 못했습니다: {}", error->toStdString());
    }
}

void PhoneNotifier::send_test(const PhoneTarget &requested)
{
    const PhoneTarget target = _completed(requested);
    if (const std::optional<QString> problem = phone_target_problem(target))
    {
        emit test_finished(false, *problem);
        return;
    }
    if (!m_channel)
    {
        emit test_finished(false, QStringLiteral("휴대폰 알림을 보낼 수 없습니다."));
        return;
    }
    auto relay = std::make_shared<ContextRelay>(this);
    // One attempt, so a failure is reported after the first try rather than after the default
    // waits of 5 s, 30 s and 2 min. The callback runs on the channel's thread, and the relay
    // brings the answer back here before the signal is emitted.
    m_channel->send(target, QStringLiteral("VORN 테스트 알림"),
                    QStringLiteral("휴대폰 알림이 설정되었습니다. 매크로 실행 소식이 여기로 옵니다."), 1,
                    [this, relay](bool delivered, const QString &problem) {
                        relay->deliver([this, delivered, problem] {
                            emit test_finished(delivered, delivered ? QStringLiteral("테스트 알림을 보냈습니다.")
                                                                    : QStringLiteral("보내지 못했습니다: ") + problem);
                        });
                    });
}

void PhoneNotifier::_on_item_completed(const QString &item)
{
    // The window runs from the first item and later ones do not extend it. With 60 s, items at 0,
    // 20 and 59 s go out together at 60 s, and one at 70 s opens a new window.
    m_completed.append(item);
    if (!m_batch.isActive())
        m_batch.start();
}

void PhoneNotifier::_flush_completed()
{
    // An early flush must stop the timer too; left running, it would cut the next batch's window
    // short.
    m_batch.stop();
    if (m_completed.isEmpty())
        return;
    const QStringList items = std::exchange(m_completed, {});
    if (items.size() == 1)
    {
        _send(UnattendedRun::item_completed_title(), items.front());
        return;
    }
    // Twelve items give a title counting 12, ten names, and a last line counting the other 2.
    QString body = items.mid(0, NAMES_LISTED).join(QStringLiteral("\n"));
    if (items.size() > NAMES_LISTED)
        body += QStringLiteral("\n외 %1건").arg(items.size() - NAMES_LISTED);
    _send(QStringLiteral("%1 %2건").arg(UnattendedRun::item_completed_title()).arg(items.size()), body);
}

void PhoneNotifier::_on_item_needs_check(const QString &item)
{
    // Sent first, so the channel numbers the held confirmations before this message.
    _flush_completed();
    _send(UnattendedRun::item_needs_check_title(), UnattendedRun::item_needs_check_body(item));
}

void PhoneNotifier::_on_run_ended(const RunEnd &end)
{
    // Otherwise the last items could reach the phone up to a whole batch window after the news
    // that the run ended.
    _flush_completed();
    _send(UnattendedRun::run_end_title(end), UnattendedRun::run_end_body(end));
}

void PhoneNotifier::_on_scheduled_start_refused(const QString &reason)
{
    _send(UnattendedRun::scheduled_start_refused_title(), reason);
}

void PhoneNotifier::_send(const QString &title, const QString &body)
{
    if (!m_channel || m_target.service == PhoneService::off)
        return;
    // Empty while the store read is still pending, after it failed, or when no matching entry was
    // found.
    if (m_target.secret.isEmpty())
    {
        VLOG_WARNING(log(), "휴대폰 알림의 토큰/주소를 읽지 못해 보내지 않습니다: {}", title.toStdString());
        return;
    }
    m_channel->send(m_target, title, body);
}
} // namespace vorn
