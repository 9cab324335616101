#pragma once

#include "domain/json.h"
#include "domain/size_selection.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vorn
{
// The queue item for the sizes chosen for a product: "id", "name", "size" ("240 x2, 250 x1"), "quantity"
// (their sum), "variants" (per selection "size", "quantity" >= 1 and, when the size is one of
// `size_options`, its 1-based "size_index"), "product_url", "queue_uid" and "image_url" when there is one.
// An empty selected size stands for the first option, or "FREE" without options.
Json build_queue_item(const QString &product_id, const QString &name, const std::optional<QString> &image_url,
                      const QStringList &size_options, const std::vector<SizeSelection> &selections,
                      const QString &queue_uid);

// A random version 4 UUID in its canonical 36-character form.
QString new_queue_uid();
} // namespace vorn
