/*
 * Drives the phone settings dialog by choosing a service, typing and clicking, then checks its
 * fields, its status text and the number of posts sent. Each test builds a Fixture, whose local
 * HTTPS server answers every post with one chosen status and counts it. The notifier sits between
 * the two: the dialog works on it, and it sends through a channel given that server's origin.
 * Saving and sending finish some time after the click, so the tests poll the status label before
 * they look at counts, settings or files.
 */
#include "app/macro/macro_plugin.h"
#include "app/phone/https_phone_channel.h"
#include "app/phone/phone_notifier.h"
#include "app/unattended_run.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "support/https_server.h"
#include "support/offline_controller.h"
#include "support/secret_scan.h"
#include "support/test_support.h"
#include "ui/phone_settings_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace vorn;
using test::HttpsServer;

namespace
{
const QString TOKEN = QStringLiteral("5123498765:AAE-dialog_s3cret-T0ken-pQ72mNx");

// The dialog over a notifier of the program's controller (without a browser), the system's store
// under a service of the test's own, and a channel to a local stand-in for the services.
class Fixture final
{
public:
    // The random part of the service name keeps runs apart, so one run can't read or remove the
    // entry of another. Anything but 200 as status makes the server fail each post.
    explicit Fixture(int status = 200)
        : m_store(make_system_credential_store(QStringLiteral("VORN-test-dialog-") +
                                               QUuid::createUuid().toString(QUuid::WithoutBraces)))
    {
        // Runs on the server's side while the test thread reads the count, hence the atomic
        // counter. The status is captured by value because the constructor's argument is gone by
        // the time a post arrives.
        m_server.routes().Post(".*", [this, status](const httplib::Request &, httplib::Response &response) {
            ++posts;
            response.status = status;
        });
        m_server.start();
        notifier = std::make_unique<PhoneNotifier>(m_offline.plugins.macro(), m_offline.controller->unattended_run(),
                                                   *m_offline.config.cfg);
        // The notifier needs its store and channel before the dialog is built on it. The bundle
        // lets the channel accept the local server's certificate.
        notifier->set_services(m_store, std::make_unique<HttpsPhoneChannel>(PhoneSendTimings{{20ms}, 5s},
                                                                            HttpsServer::test_ca_bundle(), origin()));
        dialog = std::make_unique<PhoneSettingsDialog>(*notifier);
        dialog->show();
    }
    ~Fixture()
    {
        // The dialog refers to the notifier, and the notifier to the controller's parts and the
        // config in m_offline. Both are declared above m_offline and would outlive it if left to
        // member destruction, so they go here, the dialog first.
        dialog.reset();
        notifier.reset();
        // The thread holds its own share of the store and is joined before the members go. An
        // exception leaving a thread's function would end the whole process, so a failed removal
        // is swallowed.
        std::thread([store = m_store] {
            try
            {
                store->remove_entry();
            }
            catch (const std::exception &)
            {}
        }).join();
    }

    QString origin() const { return QString::fromStdString(m_server.origin()); }
    IniConfig &config() { return *m_offline.config.cfg; }
    template <class T> T *find(const char *name) const { return dialog->findChild<T *>(QString::fromLatin1(name)); }
    // Looks the service up by its key, not its position, so the order of the entries doesn't
    // matter. A key without an entry gives index -1, which leaves the combo box with nothing
    // chosen.
    void choose(PhoneService service)
    {
        auto *combo = find<QComboBox>("phone_service_combo");
        combo->setCurrentIndex(combo->findData(phone_service_key(service)));
    }
    // Sends key events, so the dialog sees the same edit signals as from a keyboard. Clearing
    // first makes the text replace what was there.
    void type(const char *name, const QString &text)
    {
        auto *edit = find<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    QString status() const { return find<QLabel>("phone_status_label")->text(); }
    // The save button being enabled is taken as the sign that no save or send is under way.
    bool idle() const { return find<QPushButton>("phone_save_button")->isEnabled(); }

    // Declared above m_server, so it outlives the server whose handler counts into it.
    std::atomic<int> posts{0};
    std::unique_ptr<PhoneNotifier> notifier;
    std::unique_ptr<PhoneSettingsDialog> dialog;

private:
    HttpsServer m_server;
    test::OfflineController m_offline;
    std::shared_ptr<CredentialStore> m_store;
};
} // namespace

class TestPhoneSettingsDialog final : public QObject
{
    Q_OBJECT

private slots:
    void each_service_asks_for_its_own_fields_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("secret_label");
        QTest::addColumn<bool>("asks_chat");
        QTest::addColumn<QString>("help_start");

        // "off" shares its label with the webhook services, so the label alone doesn't tell them
        // apart; the enabled states and the help text do.
        QTest::newRow("off") << int(PhoneService::off) << QStringLiteral("웹후크/토픽 주소") << false
                             << QStringLiteral("휴대폰으로 알림을 받으려면");
        QTest::newRow("telegram") << int(PhoneService::telegram) << QStringLiteral("봇 토큰") << true
                                  << QStringLiteral("1. Telegram에서 @BotFather");
        QTest::newRow("discord") << int(PhoneService::discord) << QStringLiteral("웹후크/토픽 주소") << false
                                 << QStringLiteral("1. Discord 서버의");
        QTest::newRow("slack") << int(PhoneService::slack) << QStringLiteral("웹후크/토픽 주소") << false
                               << QStringLiteral("1. api.slack.com/apps");
        QTest::newRow("ntfy") << int(PhoneService::ntfy) << QStringLiteral("웹후크/토픽 주소") << false
                              << QStringLiteral("1. 휴대폰에 ntfy 앱");
    }

    void each_service_asks_for_its_own_fields()
    {
        QFETCH(int, service);
        QFETCH(QString, secret_label);
        QFETCH(bool, asks_chat);
        QFETCH(QString, help_start);

        Fixture fixture;
        QCOMPARE(fixture.dialog->windowTitle(), QStringLiteral("알림 설정"));
        fixture.choose(PhoneService(service));
        auto *secret = fixture.find<QLineEdit>("phone_secret_edit");
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QCOMPARE(secret->isEnabled(), PhoneService(service) != PhoneService::off);
        QCOMPARE(fixture.find<QLineEdit>("phone_chat_edit")->isEnabled(), asks_chat);
        QCOMPARE(fixture.find<QPushButton>("phone_test_button")->isEnabled(),
                 PhoneService(service) != PhoneService::off);
        QVERIFY(fixture.find<QLabel>("phone_help_label")->text().startsWith(help_start));
        // Two line breaks mean three lines of steps for a service; "off" has a single line.
        QCOMPARE(fixture.find<QLabel>("phone_help_label")->text().count(u'\n'),
                 PhoneService(service) == PhoneService::off ? 0 : 2);
        // The caption is searched for by its text among all labels of the dialog.
        bool labelled = false;
        for (const QLabel *label : fixture.dialog->findChildren<QLabel *>())
            labelled = labelled || label->text() == secret_label;
        QVERIFY(labelled);
    }

    // "테스트 전송" sends what is typed, once, and says how it went; a token that is not one is
    // refused before anything is sent.
    void the_test_button_sends_what_is_typed_data()
    {
        QTest::addColumn<int>("server_status");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("status");

        QTest::newRow("delivered") << 200 << TOKEN << 1 << QStringLiteral("테스트 알림을 보냈습니다.");
        QTest::newRow("service fails, tried once")
            << 500 << TOKEN << 1 << QStringLiteral("보내지 못했습니다: 서버 응답 HTTP 500");
        // The server would answer 200 here, so the zero posts show that the refusal comes from the
        // dialog's side.
        QTest::newRow("not a token") << 200 << QStringLiteral("my password") << 0
                                     << QStringLiteral("Telegram 봇 토큰 형식이 아닙니다 (예: 123456:ABC…).");
    }

    void the_test_button_sends_what_is_typed()
    {
        QFETCH(int, server_status);
        QFETCH(QString, token);
        QFETCH(int, posts);
        QFETCH(QString, status);

        Fixture fixture(server_status);
        fixture.choose(PhoneService::telegram);
        fixture.type("phone_secret_edit", token);
        fixture.type("phone_chat_edit", QStringLiteral("777001"));
        // The stand-in is Telegram's API here: the channel was given its origin.
        QTest::mouseClick(fixture.find<QPushButton>("phone_test_button"), Qt::LeftButton);
        QTRY_COMPARE(fixture.status(), status);
        QVERIFY(fixture.idle());
        // A repeated post could come after the status text has settled, so the count is read a
        // little later. For the 500 row it must still be 1.
        QTest::qWait(100);
        QCOMPARE(fixture.posts.load(), posts);
    }

    // "저장" keeps the token in the store and the choice in the settings; the field empties and
    // says a token is held, and a test then sends with the one held.
    void a_saved_token_is_held_but_never_shown()
    {
        Fixture fixture;
        fixture.choose(PhoneService::telegram);
        fixture.type("phone_secret_edit", TOKEN);
        fixture.type("phone_chat_edit", QStringLiteral("777001"));
        QTest::mouseClick(fixture.find<QPushButton>("phone_save_button"), Qt::LeftButton);
        // Saving goes through the system's credential store, so it gets 15 seconds instead of the
        // default five.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(), QStringLiteral("알림 설정을 저장했습니다."), 15000);

        auto *secret = fixture.find<QLineEdit>("phone_secret_edit");
        QVERIFY(secret->text().isEmpty());
        QCOMPARE(secret->placeholderText(), QStringLiteral("저장되어 있음 (바꾸려면 새로 입력)"));
        QCOMPARE(fixture.config().get(PhoneNotifier::SECTION, PhoneNotifier::SERVICE_KEY), QStringLiteral("telegram"));
        // Searches the test's home for the token's text; an empty list means that no file there
        // was found holding it.
        QCOMPARE(test::files_holding(test::test_home(), TOKEN), QStringList());

        // The secret field is empty now, so a delivered test has to have used the held token. The
        // count of 1 afterwards also shows that saving sent nothing.
        QTest::mouseClick(fixture.find<QPushButton>("phone_test_button"), Qt::LeftButton);
        QTRY_COMPARE(fixture.status(), QStringLiteral("테스트 알림을 보냈습니다."));
        QCOMPARE(fixture.posts.load(), 1);
    }
};

QTEST_MAIN(TestPhoneSettingsDialog)
#include "test_phone_settings_dialog.moc"
