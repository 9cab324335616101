#pragma once

#include "domain/json.h"

#include <QString>

#include <initializer_list>
#include <optional>

// How the window reads texts out of the payload maps it receives: values of any type, keys that may be
// missing, and fallbacks chosen by the truth of a value (vorn::is_truthy).
namespace vorn
{
// Text as itself, null as empty text, anything else as its JSON text.
QString text_of(const Json &value);

// The first of the keys whose value is truthy, as text; `fallback` when none is or `object` is no object.
QString first_truthy_text(const Json &object, std::initializer_list<const char *> keys, const QString &fallback);

// The member when it is text; nothing for any other value or a missing key.
std::optional<QString> optional_text(const Json &object, const char *key);
} // namespace vorn
