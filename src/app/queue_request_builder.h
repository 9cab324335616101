#pragma once

#include "domain/queue_request.h"
#include "domain/size_selection.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vorn
{
// The request for the sizes chosen for a product: per selection its size, a quantity of at least 1 and, when
// the size is one of `size_options`, its 1-based size_index; the product's page as its URL. An empty
// selected size stands for the first option, or "FREE" without options.
QueueRequest build_queue_request(const QString &product_id, const QString &name,
                                 const std::optional<QString> &image_url, const QStringList &size_options,
                                 const std::vector<SizeSelection> &selections, const QString &queue_uid);

// A random version 4 UUID in its canonical 36-character form.
QString new_queue_uid();
} // namespace vorn
