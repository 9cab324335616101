/*
 * Opens the inquiry link configured in the environment once the user has confirmed a question
 * showing the entry code. open_inquiry_link returns a message for success and failure alike, and
 * nothing when the user declines. Both steps can be replaced through InquiryActions.
 */
#include "ui/inquiry_link.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace vorn
{
namespace
{
bool ask_with_question_box(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("문의하기"), text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    box.setObjectName(QStringLiteral("inquiry_question_box"));
    // The code comes from the environment, so plain text makes characters such as "<" appear as
    // written.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

bool open_with_desktop(const QUrl &url) { return QDesktopServices::openUrl(url); }
} // namespace

QString inquiry_question_text(const QString &code)
{
    return QStringLiteral("입장코드는 \"") + code +
           QStringLiteral("\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!");
}

std::optional<QString> open_inquiry_link(QWidget *parent, const InquiryActions &actions)
{
    const QString url = qEnvironmentVariable("KAKAOTALK_URL");
    const QString code = qEnvironmentVariable("KAKAOTALK_CODE");
    if (url.isEmpty())
        return QStringLiteral("KAKAOTALK_URL을 찾을 수 없습니다.");
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return QStringLiteral("KAKAOTALK_URL이 올바른 URL 형식이 아닙니다.");

    const auto confirm = actions.confirm ? actions.confirm : &ask_with_question_box;
    if (!confirm(parent, inquiry_question_text(code)))
        return std::nullopt;
    const auto open_url = actions.open_url ? actions.open_url : &open_with_desktop;
    // Strict mode turns a malformed address into an invalid QUrl instead of repairing it.
    if (!open_url(QUrl(url, QUrl::StrictMode)))
        return QStringLiteral("문의하기 링크를 열 수 없습니다.");
    return QStringLiteral("문의하기 링크를 열었습니다. 입장 코드는 '") + code + QStringLiteral("'입니다.");
}
} // namespace vorn
