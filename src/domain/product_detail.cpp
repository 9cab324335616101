/*
 * Builds the record of a product's storage sale and converts it for the window. The constructors
 * refuse blank labels and ids, and the create functions add the rules that belong to each outcome.
 * On the way out a ProductDetailInfo becomes a ProductDetailResult with plain text labels, which
 * is turned into JSON or wrapped in a ProductDetailPayload.
 */
#include "domain/product_detail.h"

#include <stdexcept>

namespace vorn
{
ProductSize::ProductSize(QString label) : m_label(std::move(label))
{
    // Trimming is for the test alone; a label such as " M " is kept with its blanks.
    if (m_label.trimmed().isEmpty())
        throw std::invalid_argument("Size label cannot be empty");
}

ProductDetailInfo::ProductDetailInfo(QString product_id, std::vector<ProductSize> sizes, bool storage_sale_available,
                                     std::optional<QString> message)
    : m_product_id(std::move(product_id)), m_sizes(std::move(sizes)), m_storage_sale_available(storage_sale_available),
      m_message(std::move(message))
{
    if (m_product_id.trimmed().isEmpty())
        throw std::invalid_argument("Product ID cannot be empty");
}

ProductDetailInfo ProductDetailInfo::create_error(QString product_id, QString message)
{
    return ProductDetailInfo(std::move(product_id), {}, false, std::move(message));
}

ProductDetailInfo ProductDetailInfo::create_unavailable(QString product_id, QString message,
                                                        std::vector<ProductSize> sizes)
{
    return ProductDetailInfo(std::move(product_id), std::move(sizes), false, std::move(message));
}

ProductDetailInfo ProductDetailInfo::create_available(QString product_id, std::vector<ProductSize> sizes)
{
    // The constructor accepts an available product without sizes, for which is_available() is
    // false; this check keeps that mix out of records made here.
    if (sizes.empty())
        throw std::invalid_argument("Available products must have at least one size");
    return ProductDetailInfo(std::move(product_id), std::move(sizes), true, std::nullopt);
}

QStringList ProductDetailInfo::size_labels() const
{
    QStringList labels;
    labels.reserve(static_cast<qsizetype>(m_sizes.size()));
    for (const auto &size : m_sizes)
        labels.append(size.label());
    return labels;
}

// Leaves this record as it is; passing std::nullopt gives a copy without a message.
ProductDetailInfo ProductDetailInfo::with_message(std::optional<QString> message) const
{
    ProductDetailInfo copy = *this;
    copy.m_message = std::move(message);
    return copy;
}

// Goes through ProductDetailResult, so the record and the result give the same members.
Json ProductDetailInfo::to_dict() const { return ProductDetailResult::from_domain(*this).to_payload(); }

ProductDetailResult ProductDetailResult::from_domain(const ProductDetailInfo &info)
{
    return ProductDetailResult{info.product_id(), info.size_labels(), info.storage_sale_available(), info.message()};
}

Json ProductDetailResult::to_payload() const
{
    Json labels = Json::array();
    for (const auto &label : sizes)
        labels.push_back(label.toStdString());
    Json payload{{"product_id", product_id.toStdString()},
                 {"sizes", std::move(labels)},
                 {"storage_sale_available", storage_sale_available}};
    // An empty message is left out just like a missing one, so a reader need not tell them apart.
    if (storage_sale_message && !storage_sale_message->isEmpty())
        payload["storage_sale_message"] = storage_sale_message->toStdString();
    return payload;
}

ProductDetailPayload ProductDetailPayload::found(ProductDetailResult detail) { return {std::move(detail), {}}; }

ProductDetailPayload ProductDetailPayload::failed(QString product_id, QString error)
{
    // The other fields keep their defaults: no sizes, not available, no sale message. The set
    // error is what marks this as a failure.
    ProductDetailPayload payload;
    payload.detail.product_id = std::move(product_id);
    payload.error = std::move(error);
    return payload;
}
} // namespace vorn
