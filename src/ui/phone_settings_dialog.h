#pragma once

#include "app/phone/phone_service.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vorn
{
class PhoneNotifier;

// "알림 설정": which service carries the run's news to the phone, its token or address (typed
// hidden, never shown again once saved) and Telegram's chat id; "테스트 전송" sends one message to
// what is typed, "저장" keeps it. Both answer in the status line when the worker is done.
class PhoneSettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneSettingsDialog)

public:
    explicit PhoneSettingsDialog(PhoneNotifier &notifier, QWidget *parent = nullptr);

    // Three lines on setting up the service.
    static QString setup_text(PhoneService service);

private:
    PhoneTarget _typed() const;
    void _on_service_changed();
    void _set_busy(bool busy);
    void _show_result(bool ok, const QString &message);

    PhoneNotifier &m_notifier;
    QComboBox *m_service = nullptr;
    QLineEdit *m_secret = nullptr;
    QLabel *m_secret_label = nullptr;
    QLineEdit *m_chat = nullptr;
    QLabel *m_chat_label = nullptr;
    QLabel *m_help = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_save = nullptr;
};
} // namespace vorn
