/*
 * Turns JSON payload members into Qt text for the window; a missing or unsuitable member ends as
 * empty text, a fallback or nothing.
 */
#include "ui/payload_text.h"

#include "domain/queue_item.h"

namespace vorn
{
QString text_of(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_null())
        return {};
    // Bytes that are not valid UTF-8 become replacement characters here; the default handler would
    // throw on them. A list reads as compact JSON, "[1,2]".
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString first_truthy_text(const Json &object, std::initializer_list<const char *> keys, const QString &fallback)
{
    for (const char *key : keys)
    {
        const Json &value = member_or_null(object, key);
        if (is_truthy(value))
            return text_of(value);
    }
    return fallback;
}

std::optional<QString> optional_text(const Json &object, const char *key)
{
    const Json &value = member_or_null(object, key);
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}
} // namespace vorn
