/*
 * Turns a product and the sizes picked for it into a queue request, converting Qt strings to
 * standard ones on the way. One default size is settled first, then every selection becomes its
 * own variant in the order given, so a size chosen twice stays two entries.
 */
#include "app/queue_request_builder.h"

#include "site/site.h"

#include <QUuid>

#include <algorithm>

namespace vorn
{
QueueRequest build_queue_request(const QString &product_id, const QString &name,
                                 const std::optional<QString> &image_url, const QStringList &size_options,
                                 const std::vector<SizeSelection> &selections, const QString &queue_uid)
{
    const QString default_size = size_options.isEmpty() ? QString::fromLatin1(FREE_SIZE) : size_options.first();
    QueueRequest request;
    request.product_id = product_id.toStdString();
    request.name = name.toStdString();
    request.product_url = site::product_url(request.product_id);
    if (image_url)
        request.image_url = image_url->toStdString();
    request.queue_uid = queue_uid.toStdString();
    for (const SizeSelection &selection : selections)
    {
        const QString size = selection.size.isEmpty() ? default_size : selection.size;
        QueueVariant variant{size.toStdString(), std::max(1, selection.quantity), Json()};
        // With options "250" and "260", the size "260" is found at 1 and gets size_index 2; a size
        // outside the list keeps the null Json set above.
        if (const qsizetype index = size_options.indexOf(size); index >= 0)
            variant.size_index = index + 1;
        request.variants.push_back(std::move(variant));
    }
    return request;
}

QString new_queue_uid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
} // namespace vorn
