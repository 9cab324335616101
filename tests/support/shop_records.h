#pragma once

#include "domain/json.h"
#include "domain/queue_item.h"
#include "domain/queue_request.h"

#include <string>
#include <vector>

namespace vorn::test
{
// A product of the local marketplace's catalogue: brand "Nike", price "129,000원" and its size labels.
Json shop_product(const std::string &id, const std::string &name,
                  const std::vector<std::string> &sizes = {"230", "240", "250"});

// A storage-sale request for a product, as the size dialog makes one: the given sizes with their quantities
// and 1-based positions, the product's page, and no uid (the queue gives one).
QueueRequest queue_request(const std::string &id, const std::string &name, std::vector<QueueVariant> variants);

// A request done in an earlier run, as a restored queue holds it ("완료").
QueueItem completed_item(const QueueRequest &request, int success_count = 0);

// An item from fields as a caller or a hand-edited file gives them (QueueItem::from_fields), with a uid of
// the program's own making when they have none.
QueueItem item_from_fields(const Json &fields);
} // namespace vorn::test
