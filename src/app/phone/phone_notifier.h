#pragma once

#include "app/phone/phone_channel.h"
#include "app/phone/phone_service.h"
#include "platform/worker_thread.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vorn
{
class CredentialStore;
class IniConfig;
class MacroPlugin;
class UnattendedRun;
struct RunEnd;

// The run's news on the seller's phone: the same events the desktop hears (an item "완료", an item
// "확인 필요", the run's end and why, a scheduled start refused), in the same words, through the
// service the seller chose in "알림 설정". Confirmations that come in a burst go out as one message
// after the batch window; any other news first sends the confirmations still held, so the phone
// reads them in order.
//
// settings.ini keeps the service and Telegram's chat id ([PhoneNotify]); the token or webhook address
// lives in the credential store only (service "VORN 알림", account the service's word).
//
// Interface thread only; the store is read and written on a worker, never waited for here.
class PhoneNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneNotifier)

public:
    static constexpr const char *SECTION = "PhoneNotify";
    static constexpr const char *SERVICE_KEY = "service";
    static constexpr const char *CHAT_KEY = "chat_id";
    static constexpr const char *STORE_SERVICE = "VORN 알림";
    static constexpr std::chrono::milliseconds DEFAULT_BATCH_WINDOW{std::chrono::seconds(60)};
    // Names a batch message lists before "외 N건".
    static constexpr int NAMES_LISTED = 10;

    PhoneNotifier(MacroPlugin &macro, UnattendedRun &unattended, IniConfig &config,
                  std::chrono::milliseconds batch_window = DEFAULT_BATCH_WINDOW, QObject *parent = nullptr);
    ~PhoneNotifier() override;

    // Until this is called, nothing is sent and nothing saved. Reads the saved secret at once.
    void set_services(std::shared_ptr<CredentialStore> store, std::unique_ptr<PhoneChannel> channel);

    PhoneService service() const { return m_target.service; }
    QString chat_id() const { return m_target.chat_id; }
    // Whether a secret for the chosen service is held (read from the store, or just saved).
    bool has_secret() const { return !m_target.secret.isEmpty(); }

    // Saves the choice; an empty secret keeps the one held for the same service. Answers with saved().
    void save(const PhoneTarget &target);
    // Sends one test message to `target` (an empty secret: the one held), tried once; answers with
    // test_finished().
    void send_test(const PhoneTarget &target);

signals:
    void saved(bool ok, const QString &message);
    void test_finished(bool delivered, const QString &message);

private:
    void _load_secret();
    PhoneTarget _completed(PhoneTarget target) const;
    void _on_item_completed(const QString &item);
    void _on_item_needs_check(const QString &item);
    void _on_run_ended(const RunEnd &end);
    void _on_scheduled_start_refused(const QString &reason);
    void _flush_completed();
    void _send(const QString &title, const QString &body);
    void _write_config(const PhoneTarget &target);

    IniConfig &m_config;
    std::shared_ptr<CredentialStore> m_store;
    std::unique_ptr<PhoneChannel> m_channel;
    PhoneTarget m_target;
    QStringList m_completed;
    QTimer m_batch;
    // Saves to the store, one at a time.
    WorkerThread m_store_worker{std::chrono::seconds(2)};
};
} // namespace vorn
