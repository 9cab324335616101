/*
 * Holds the rules for each phone service: its stored key and label, the form its target must have,
 * and the request that carries a message. phone_target_problem() is meant to run before
 * phone_request(), which builds from the target without checking it again. mask_secret() then
 * removes the target's secret from any text about that request.
 */
#include "app/phone/phone_service.h"

#include "domain/json.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>
#include <utility>

namespace vorn
{
namespace
{
struct ServiceName
{
    PhoneService service;
    const char *key;
    const char *label;
};

// The `off` entry stays first, because name_of() falls back to the front for a value it does not
// find.
const std::array<ServiceName, 5> SERVICES{{
    {PhoneService::off, "off", "사용 안 함"},
    {PhoneService::telegram, "telegram", "Telegram 봇"},
    {PhoneService::discord, "discord", "Discord 웹후크"},
    {PhoneService::slack, "slack", "Slack 웹후크"},
    {PhoneService::ntfy, "ntfy", "ntfy 토픽"},
}};

const ServiceName &name_of(PhoneService service)
{
    for (const ServiceName &name : SERVICES)
        if (name.service == service)
            return name;
    return SERVICES.front();
}

// The token goes into the request's path: nothing but its own characters may reach it.
bool is_telegram_token(const QString &token)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d{1,20}:[A-Za-z0-9_-]{20,100}$)"));
    return pattern.match(token).hasMatch();
}

// Accepts a number such as -1001234, or @ and a name of 4 to 64 characters that starts with a
// letter.
bool is_telegram_chat(const QString &chat)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(-?\d{1,20}|@[A-Za-z][A-Za-z0-9_]{3,63})$)"));
    return pattern.match(chat).hasMatch();
}

// For webhook and topic services the whole address is the secret. Requiring https keeps it
// encrypted on the way, and an address with a user name or password in it is refused.
bool is_https_address(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !address.contains(QRegularExpression(QStringLiteral(R"(\s)")));
}

// Taking Json by value lets callers pass braced key and value pairs directly.
std::string json_text(Json value) { return value.dump(); }
} // namespace

QString phone_service_key(PhoneService service) { return QString::fromLatin1(name_of(service).key); }

// Case and outer spaces are ignored, so " Slack " gives slack; an empty or unknown word gives off,
// so a damaged setting sends nothing.
PhoneService phone_service_from_key(const QString &key)
{
    for (const ServiceName &name : SERVICES)
        if (key.trimmed().compare(QString::fromLatin1(name.key), Qt::CaseInsensitive) == 0)
            return name.service;
    return PhoneService::off;
}

QString phone_service_label(PhoneService service) { return QString::fromUtf8(name_of(service).label); }

// Empty means the target can be sent to; otherwise the text is ready to show to the user.
std::optional<QString> phone_target_problem(const PhoneTarget &target)
{
    switch (target.service)
    {
    case PhoneService::off:
        return QStringLiteral("알림 서비스를 고르세요.");
    case PhoneService::telegram:
        if (!is_telegram_token(target.secret))
            return QStringLiteral("Telegram 봇 토큰 형식이 아닙니다 (예: 123456:ABC…).");
        if (!is_telegram_chat(target.chat_id))
            return QStringLiteral("Telegram 채팅 ID는 숫자(그룹은 -로 시작) 또는 @채널이름입니다.");
        return std::nullopt;
    case PhoneService::discord:
    case PhoneService::slack:
    case PhoneService::ntfy:
        if (!is_https_address(target.secret))
            return QStringLiteral("https:// 로 시작하는 주소만 사용할 수 있습니다.");
        return std::nullopt;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return QStringLiteral("알림 서비스를 고르세요.");
}

PhoneRequest phone_request(const PhoneTarget &target, const QString &title, const QString &body,
                           const QString &telegram_origin)
{
    const QString text = title + u'\n' + body;
    PhoneRequest request;
    request.secret = target.secret;
    // The default for the JSON services; ntfy replaces it below, as its body is the plain text
    // itself.
    request.content_type = "application/json";
    switch (target.service)
    {
    case PhoneService::telegram:
        request.url = QString(telegram_origin + QStringLiteral("/bot") + target.secret + QStringLiteral("/sendMessage"))
                          .toStdString();
        request.body = json_text({{"chat_id", target.chat_id.toStdString()},
                                  {"text", text.toStdString()},
                                  {"disable_web_page_preview", true}});
        break;
    case PhoneService::discord:
        request.url = target.secret.toStdString();
        // A product name is never read as a mention of everyone in the channel.
        request.body = json_text({{"content", text.toStdString()}, {"allowed_mentions", {{"parse", Json::array()}}}});
        break;
    case PhoneService::slack:
        request.url = target.secret.toStdString();
        request.body = json_text({{"text", text.toStdString()}});
        break;
    case PhoneService::ntfy:
        request.url = target.secret.toStdString();
        request.body = text.toStdString();
        request.content_type = "text/plain; charset=utf-8";
        break;
    // Leaves the URL and body empty; callers turn this service away beforehand.
    case PhoneService::off:
        break;
    }
    return request;
}

QString mask_secret(QString text, const QString &secret)
{
    // QString::replace() with an empty search text would insert the stars around every character.
    if (secret.isEmpty())
        return text;
    const QString stars = QStringLiteral("***");
    text.replace(secret, stars);
    // A URL may carry the secret percent-encoded: "123:AB" becomes "123%3AAB", which the first
    // replacement misses. Case is ignored because the hex digits may also be written as %3a.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret)
        text.replace(encoded, stars, Qt::CaseInsensitive);
    return text;
}

std::string mask_secret(const std::string &text, const QString &secret)
{
    return mask_secret(QString::fromStdString(text), secret).toStdString();
}
} // namespace vorn
