/*
 * Builds the product, request and queue item records that tests feed to the shop and the queue.
 */
#include "support/shop_records.h"

#include "app/queue_request_builder.h"
#include "site/site.h"

namespace vorn::test
{
Json shop_product(const std::string &id, const std::string &name, const std::vector<std::string> &sizes)
{
    return Json{{"id", id}, {"brand", "Nike"}, {"name", name}, {"price", "129,000원"}, {"sizes", sizes}};
}

QueueRequest queue_request(const std::string &id, const std::string &name, std::vector<QueueVariant> variants)
{
    QueueRequest request;
    request.product_id = id;
    request.name = name;
    request.product_url = site::product_url(id);
    request.variants = std::move(variants);
    return request;
}

QueueItem completed_item(const QueueRequest &request, int success_count)
{
    // Takes the request's own fields and overrides just the status and the count, so the item
    // agrees with the request in the rest.
    Json item = request.fields();
    item["status"] = STATUS_COMPLETED;
    item["success_count"] = success_count;
    return item_from_fields(item);
}

QueueItem item_from_fields(const Json &fields)
{
    // The callback supplies a new uid as a std::string, converted from the program's own
    // generator.
    return QueueItem::from_fields(fields, [] { return new_queue_uid().toStdString(); });
}
} // namespace vorn::test
