#pragma once

#include <QString>

#include <array>

namespace vorn
{
class QueueItem;

// What a queue row reads, column by column from the name to the last message: one line per variant
// with a positive quantity ("270 — 2개"), else the item's own size and quantity; for an item that
// needs checking, why and when its payment press went out.
std::array<QString, 7> queue_row_texts(const QueueItem &item);
} // namespace vorn
