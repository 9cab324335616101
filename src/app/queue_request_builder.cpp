#include "app/queue_item_builder.h"

#include "site/site.h"

#include <QUuid>

#include <algorithm>

namespace vorn
{
Json build_queue_item(const QString &product_id, const QString &name, const std::optional<QString> &image_url,
                      const QStringList &size_options, const std::vector<SizeSelection> &selections,
                      const QString &queue_uid)
{
    const QString default_size = size_options.isEmpty() ? QString::fromLatin1(FREE_SIZE) : size_options.first();
    QStringList summary;
    int total = 0;
    Json variants = Json::array();
    for (const SizeSelection &selection : selections)
    {
        const QString size = selection.size.isEmpty() ? default_size : selection.size;
        const int quantity = std::max(1, selection.quantity);
        summary.push_back(QStringLiteral("%1 x%2").arg(size, QString::number(quantity)));
        total += quantity;
        Json variant = {{"size", size.toStdString()}, {"quantity", quantity}};
        const qsizetype index = size_options.indexOf(size);
        if (index >= 0)
            variant["size_index"] = index + 1;
        variants.push_back(std::move(variant));
    }

    Json item = Json::object();
    item["id"] = product_id.toStdString();
    item["name"] = name.toStdString();
    item["size"] = summary.join(QStringLiteral(", ")).toStdString();
    item["quantity"] = total;
    item["variants"] = std::move(variants);
    item["product_url"] = site::product_url(product_id.toStdString());
    item["queue_uid"] = queue_uid.toStdString();
    if (image_url)
        item["image_url"] = image_url->toStdString();
    return item;
}

QString new_queue_uid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
} // namespace vorn
