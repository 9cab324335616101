#include "app/history/run_endings.h"
#include "app/macro/macro_plugin.h"
#include "app/phone/https_phone_channel.h"
#include "app/phone/phone_notifier.h"
#include "app/unattended_run.h"
#include "domain/json.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/offline_controller.h"
#include "support/secret_scan.h"
#include "support/stall_meter.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <mutex>

using namespace std::chrono_literals;
using namespace vorn;
using test::HttpsServer;

namespace
{
const QString TOKEN = QStringLiteral("6620418831:AAF-notifier_s3cret-Tok3n-x81QzR");
constexpr auto BATCH_WINDOW = 400ms;

// The messages Telegram's stand-in was posted, as their "text".
class TelegramStandIn final
{
public:
    explicit TelegramStandIn(int status = 200)
    {
        m_server.routes().Post(".*", [this, status](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard lock(m_mutex);
                m_paths << QString::fromStdString(request.path);
                m_texts << QString::fromStdString(Json::parse(request.body).at("text").get<std::string>());
            }
            response.status = status;
        });
        m_server.start();
    }
    QString origin() const { return QString::fromStdString(m_server.origin()); }
    QStringList texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    HttpsServer m_server;
    std::mutex m_mutex;
    QStringList m_paths;
    QStringList m_texts;
};

// The program's controller without a browser, and a phone notifier over its macro with the tests'
// batch window, a real channel to the stand-in and the system's own credential store.
struct Wiring
{
    explicit Wiring(const QString &origin, PhoneSendTimings timings = {{20ms, 40ms}, 5s})
        : store(make_system_credential_store(QStringLiteral("VORN-test-phone-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces)))
    {
        notifier = std::make_unique<PhoneNotifier>(macro(), offline.controller->unattended_run(), *offline.config.cfg,
                                                   BATCH_WINDOW);
        notifier->set_services(store,
                               std::make_unique<HttpsPhoneChannel>(timings, HttpsServer::test_ca_bundle(), origin));
    }
    ~Wiring()
    {
        notifier.reset();
        try
        {
            std::thread([store = store] { store->remove_entry(); }).join();
        }
        catch (const std::exception &)
        {}
    }
    MacroPlugin &macro() { return offline.plugins.macro(); }
    bool save(const PhoneTarget &target)
    {
        QSignalSpy saved(notifier.get(), &PhoneNotifier::saved);
        notifier->save(target);
        return saved.wait(15000) && saved.first().at(0).toBool();
    }

    test::OfflineController offline;
    std::shared_ptr<CredentialStore> store;
    std::unique_ptr<PhoneNotifier> notifier;
};

RunEnd stopped_run()
{
    RunEnd end;
    end.reason = RunEnd::Reason::stopped;
    end.done = 20;
    end.pending = 3;
    end.needs_check = 1;
    return end;
}
} // namespace

class TestPhoneNotifier final : public QObject
{
    Q_OBJECT

private slots:
    // Twenty confirmations in a burst reach the phone as one message (two at most, should the burst
    // straddle the window), and other news goes out after the confirmations held before it.
    void the_run_news_reaches_the_phone_in_order_and_bursts_are_batched()
    {
        TelegramStandIn telegram;
        Wiring wiring(telegram.origin());
        QVERIFY(wiring.save({PhoneService::telegram, TOKEN, QStringLiteral("4242")}));

        for (int i = 1; i <= 20; ++i)
            emit wiring.macro().item_completed(QStringLiteral("상품 %1 (240 x1)").arg(i));
        emit wiring.macro().item_needs_check(QStringLiteral("덩크 로우 (250 x1)"));
        emit wiring.macro().run_ended(stopped_run());
        // The macro's news arrives queued, the refusal of a scheduled start directly: after them.
        QTRY_COMPARE(telegram.texts().size(), 3);
        wiring.offline.controller->unattended_run().tell_scheduled_start_refused(
            QStringLiteral("로그인되어 있지 않아 예약 실행을 시작하지 못했습니다."));

        QTRY_COMPARE(telegram.texts().size(), 4);
        const QStringList texts = telegram.texts();
        QVERIFY2(texts[0].startsWith(QStringLiteral("VORN 보관 신청 완료 20건\n상품 1 (240 x1)\n")),
                 qPrintable(texts[0]));
        QVERIFY(texts[0].endsWith(QStringLiteral("상품 10 (240 x1)\n외 10건")));
        QCOMPARE(texts[1], UnattendedRun::item_needs_check_title() + u'\n' +
                               UnattendedRun::item_needs_check_body(QStringLiteral("덩크 로우 (250 x1)")));
        QCOMPARE(texts[2], QStringLiteral("VORN 매크로 중단\n사용자가 중단했습니다. 완료 20건, 확인 필요 1건, 남은 "
                                          "항목 3건"));
        QCOMPARE(texts[3], QStringLiteral("VORN 예약 실행 실패\n로그인되어 있지 않아 예약 실행을 시작하지 "
                                          "못했습니다."));

        // A burst alone waits out the window and goes as one message.
        for (int i = 1; i <= 20; ++i)
            emit wiring.macro().item_completed(QStringLiteral("상품 %1").arg(i));
        QTest::qWait(int(BATCH_WINDOW.count()) * 3);
        QCOMPARE(telegram.texts().size(), 5);
        QVERIFY(telegram.texts().last().startsWith(QStringLiteral("VORN 보관 신청 완료 20건\n")));
    }

    // The token is kept by the system's store alone: settings.ini holds the service and the chat,
    // no file of the program's home and no log line the token; a notifier made later reads it back.
    void the_secret_lives_in_the_credential_store_only()
    {
        TelegramStandIn telegram;
        auto log = test::LogCapture::attach("vorn.application.phone_notifier");
        auto channel_log = test::LogCapture::attach("vorn.application.phone_channel");
        {
            Wiring wiring(telegram.origin());
            paths::ensure_directories();
            wiring.offline.config.cfg->load_choices(paths::SETTINGS_FILE());
            QVERIFY(wiring.save({PhoneService::telegram, TOKEN, QStringLiteral("4242")}));
            QFile settings(paths::SETTINGS_FILE());
            QVERIFY(settings.open(QIODevice::ReadOnly));
            const QByteArray kept = settings.readAll();
            QVERIFY2(kept.contains("[PhoneNotify]") && kept.contains("service = telegram"), kept.constData());
            QVERIFY(!test::file_holds(paths::SETTINGS_FILE(), TOKEN));
            QCOMPARE(wiring.offline.config.cfg->get(PhoneNotifier::SECTION, PhoneNotifier::SERVICE_KEY),
                     QStringLiteral("telegram"));
            QCOMPARE(wiring.offline.config.cfg->get(PhoneNotifier::SECTION, PhoneNotifier::CHAT_KEY),
                     QStringLiteral("4242"));
            emit wiring.macro().item_needs_check(QStringLiteral("상품"));
            QTRY_COMPARE(telegram.texts().size(), 1);

            // Read back by a notifier made afresh over the same settings and store.
            PhoneNotifier again(wiring.macro(), wiring.offline.controller->unattended_run(), *wiring.offline.config.cfg,
                                BATCH_WINDOW);
            again.set_services(wiring.store, std::make_unique<HttpsPhoneChannel>(
                                                 PhoneSendTimings{}, HttpsServer::test_ca_bundle(), telegram.origin()));
            QTRY_VERIFY(again.has_secret());
            QCOMPARE(again.service(), PhoneService::telegram);

            QCOMPARE(test::files_holding(test::test_home(), TOKEN), QStringList());
        }
        for (const auto &capture : {log, channel_log})
            for (const std::string &line : capture->lines())
                for (const QByteArray &form : test::secret_forms(TOKEN))
                    QVERIFY2(line.find(form.toStdString()) == std::string::npos, line.c_str());
        QVERIFY(!log->lines().empty());
    }

    // A service that fails is tried again and given up while the run's news and records go on: the
    // interface thread never waits on it, and the run's end is written to its record all the same.
    void a_failing_service_leaves_the_run_alone()
    {
        TelegramStandIn telegram(500);
        Wiring wiring(telegram.origin(), {{300ms, 300ms}, 5s});
        QVERIFY(wiring.save({PhoneService::telegram, TOKEN, QStringLiteral("4242")}));
        const QString endings = QDir(paths::LOG_DIR()).filePath(QString::fromLatin1(RUN_ENDINGS_FILE));
        QFile::remove(endings);

        test::StallMeter meter;
        meter.start();
        emit wiring.macro().run_ended(stopped_run());
        emit wiring.macro().item_needs_check(QStringLiteral("상품"));
        QTRY_COMPARE_WITH_TIMEOUT(telegram.texts().size(), 6, 10000);
        QTest::qWait(300);
        QCOMPARE(telegram.texts().size(), 6); // three tries each, then given up
        const qint64 stall = meter.stop();
        QVERIFY2(stall < 200, qPrintable(QString::number(stall)));

        QTRY_VERIFY(QFile::exists(endings));
        QFile file(endings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<RunEnding> ending = parse_run_ending(QString::fromUtf8(file.readAll()));
        QVERIFY(ending);
        QCOMPARE(ending->reason, QStringLiteral("stopped"));
        QCOMPARE(ending->done, 20);
    }
};

QTEST_MAIN(TestPhoneNotifier)
#include "test_phone_notifier.moc"
