#pragma once

#include <QString>

#include <optional>
#include <string>

// The services a seller may already have on the phone, and what each one is sent: a Telegram bot's
// message, a Discord or Slack incoming webhook, an ntfy topic. The token or the webhook address is
// the secret: whoever holds it can post as the seller's bot, so it lives in the credential store and
// is masked wherever a line of text could carry it.
namespace vorn
{
enum class PhoneService
{
    off,
    telegram,
    discord,
    slack,
    ntfy,
};

// The word settings.ini keeps ("off", "telegram" …) and back; an unknown word reads as off.
QString phone_service_key(PhoneService service);
PhoneService phone_service_from_key(const QString &key);
// The name the settings dialog shows.
QString phone_service_label(PhoneService service);

struct PhoneTarget
{
    PhoneService service = PhoneService::off;
    // Telegram: the bot token; the others: the whole webhook or topic address.
    QString secret;
    // Telegram only: the chat the bot writes to.
    QString chat_id;
};

// Where Telegram's Bot API answers; tests point it at a local server.
inline constexpr const char *TELEGRAM_API_ORIGIN = "https://api.telegram.org";

// One ready request: the address (which, for Telegram, holds the token), the body, and the secret to
// mask in anything logged about it.
struct PhoneRequest
{
    std::string url;
    std::string body;
    std::string content_type;
    QString secret;
};

// Why the target cannot be sent to, in Korean, or nothing when it can: a service without its secret,
// a Telegram token or chat id with characters no token or id has, an address that is not https.
std::optional<QString> phone_target_problem(const PhoneTarget &target);

// The request that posts `title` and `body` as one message. The target must have no problem.
PhoneRequest phone_request(const PhoneTarget &target, const QString &title, const QString &body,
                           const QString &telegram_origin = QString::fromLatin1(TELEGRAM_API_ORIGIN));

// `text` with every occurrence of the secret, whole or percent-encoded, replaced by "***".
QString mask_secret(QString text, const QString &secret);
std::string mask_secret(const std::string &text, const QString &secret);
} // namespace vorn
