#include "ui/phone_settings_dialog.h"

#include "app/phone/phone_notifier.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn
{
namespace
{
constexpr PhoneService SERVICES[] = {PhoneService::off, PhoneService::telegram, PhoneService::discord,
                                     PhoneService::slack, PhoneService::ntfy};
} // namespace

QString PhoneSettingsDialog::setup_text(PhoneService service)
{
    switch (service)
    {
    case PhoneService::telegram:
        return QStringLiteral("1. Telegram에서 @BotFather에게 /newbot을 보내 봇을 만들고 토큰을 받습니다.\n"
                              "2. 만든 봇에게 아무 메시지나 보낸 뒤 https://api.telegram.org/bot<토큰>/getUpdates 의 "
                              "chat.id를 확인합니다.\n"
                              "3. 토큰과 채팅 ID를 입력하고 '테스트 전송'을 누릅니다.");
    case PhoneService::discord:
        return QStringLiteral("1. Discord 서버의 채널 설정 > 연동 > 웹후크에서 '새 웹후크'를 만듭니다.\n"
                              "2. '웹후크 URL 복사'를 눌러 주소를 복사합니다.\n"
                              "3. 주소를 붙여 넣고 '테스트 전송'을 누릅니다.");
    case PhoneService::slack:
        return QStringLiteral("1. api.slack.com/apps에서 앱을 만들고 Incoming Webhooks를 켭니다.\n"
                              "2. 'Add New Webhook to Workspace'로 채널을 골라 웹후크 URL을 복사합니다.\n"
                              "3. 주소를 붙여 넣고 '테스트 전송'을 누릅니다.");
    case PhoneService::ntfy:
        return QStringLiteral("1. 휴대폰에 ntfy 앱을 설치하고 남이 짐작하기 어려운 토픽 이름을 구독합니다.\n"
                              "2. 토픽 주소는 https://ntfy.sh/<토픽> 입니다 (자체 서버면 그 주소).\n"
                              "3. 주소를 붙여 넣고 '테스트 전송'을 누릅니다.");
    case PhoneService::off:
        break;
    }
    return QStringLiteral("휴대폰으로 알림을 받으려면 서비스를 고르세요.");
}

PhoneSettingsDialog::PhoneSettingsDialog(PhoneNotifier &notifier, QWidget *parent)
    : QDialog(parent), m_notifier(notifier)
{
    setObjectName(QStringLiteral("phone_settings_dialog"));
    setWindowTitle(QStringLiteral("알림 설정"));

    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_service = new QComboBox(this);
    m_service->setObjectName(QStringLiteral("phone_service_combo"));
    for (const PhoneService service : SERVICES)
        m_service->addItem(phone_service_label(service), phone_service_key(service));
    m_service->setCurrentIndex(m_service->findData(phone_service_key(notifier.service())));
    form->addRow(QStringLiteral("서비스"), m_service);

    m_secret_label = new QLabel(this);
    m_secret = new QLineEdit(this);
    m_secret->setObjectName(QStringLiteral("phone_secret_edit"));
    // The token is a password to the seller's bot: typed hidden, and a saved one is never shown.
    m_secret->setEchoMode(QLineEdit::Password);
    form->addRow(m_secret_label, m_secret);

    m_chat_label = new QLabel(QStringLiteral("채팅 ID"), this);
    m_chat = new QLineEdit(notifier.chat_id(), this);
    m_chat->setObjectName(QStringLiteral("phone_chat_edit"));
    form->addRow(m_chat_label, m_chat);
    root->addLayout(form);

    m_help = new QLabel(this);
    m_help->setObjectName(QStringLiteral("phone_help_label"));
    m_help->setWordWrap(true);
    m_help->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(m_help);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("phone_status_label"));
    m_status->setWordWrap(true);
    root->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_test = buttons->addButton(QStringLiteral("테스트 전송"), QDialogButtonBox::ActionRole);
    m_test->setObjectName(QStringLiteral("phone_test_button"));
    m_save = buttons->addButton(QStringLiteral("저장"), QDialogButtonBox::AcceptRole);
    m_save->setObjectName(QStringLiteral("phone_save_button"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("닫기"));
    root->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_service, &QComboBox::currentIndexChanged, this, &PhoneSettingsDialog::_on_service_changed);
    connect(m_test, &QPushButton::clicked, this, [this] {
        _set_busy(true);
        m_status->setText(QStringLiteral("테스트 알림을 보내는 중…"));
        m_notifier.send_test(_typed());
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        _set_busy(true);
        m_status->setText(QStringLiteral("저장하는 중…"));
        m_notifier.save(_typed());
    });
    connect(&m_notifier, &PhoneNotifier::test_finished, this, &PhoneSettingsDialog::_show_result);
    connect(&m_notifier, &PhoneNotifier::saved, this, [this](bool ok, const QString &message) {
        _show_result(ok, message);
        if (ok)
            m_secret->clear();
        _on_service_changed();
    });
    _on_service_changed();
}

PhoneTarget PhoneSettingsDialog::_typed() const
{
    return {phone_service_from_key(m_service->currentData().toString()), m_secret->text(), m_chat->text()};
}

void PhoneSettingsDialog::_on_service_changed()
{
    const PhoneService service = phone_service_from_key(m_service->currentData().toString());
    const bool telegram = service == PhoneService::telegram;
    m_secret_label->setText(telegram ? QStringLiteral("봇 토큰") : QStringLiteral("웹후크/토픽 주소"));
    m_secret->setEnabled(service != PhoneService::off);
    m_secret->setPlaceholderText(service == m_notifier.service() && m_notifier.has_secret()
                                     ? QStringLiteral("저장되어 있음 (바꾸려면 새로 입력)")
                                     : QString());
    m_chat->setEnabled(telegram);
    m_chat_label->setEnabled(telegram);
    m_test->setEnabled(service != PhoneService::off);
    m_help->setText(setup_text(service));
}

void PhoneSettingsDialog::_set_busy(bool busy)
{
    m_test->setEnabled(!busy);
    m_save->setEnabled(!busy);
}

void PhoneSettingsDialog::_show_result(bool ok, const QString &message)
{
    _set_busy(false);
    _on_service_changed();
    m_status->setText(message);
    m_status->setProperty("ok", ok);
}
} // namespace vorn
