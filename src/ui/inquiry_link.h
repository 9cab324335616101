#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace vorn
{
// The "문의하기" button: the support chat on KakaoTalk, whose address and entry code the deployment
// puts in KAKAOTALK_URL and KAKAOTALK_CODE (the environment or the .env file).
struct InquiryActions
{
    // Asks the seller to go on; true for OK. Empty: the question box "문의하기".
    std::function<bool(QWidget *parent, const QString &text)> confirm;
    // Opens the address in the system browser; false when it could not. Empty: the desktop services.
    std::function<bool(const QUrl &)> open_url;
};

// "입장코드는 "{code}" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
QString inquiry_question_text(const QString &code);

// Reads the settings now, asks, opens the chat. Returns the text for the message line, or nothing
// when the seller cancelled.
std::optional<QString> open_inquiry_link(QWidget *parent, const InquiryActions &actions = {});
} // namespace vorn
