#pragma once

#include "domain/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a product page says about storage sale: whether the site offers it and which sizes the
// product has, in page order. The order matters beyond this record: queue items keep each chosen
// size's position in this list, counted from 1.
namespace vorn
{
class ProductSize final
{
public:
    // Throws std::invalid_argument "Size label cannot be empty" for an empty or blank label.
    explicit ProductSize(QString label);

    const QString &label() const noexcept { return m_label; }

    bool operator==(const ProductSize &) const = default;

private:
    QString m_label;
};

class ProductDetailInfo final
{
public:
    // Throws std::invalid_argument "Product ID cannot be empty" for an empty or blank identifier.
    explicit ProductDetailInfo(QString product_id, std::vector<ProductSize> sizes = {},
                               bool storage_sale_available = false, std::optional<QString> message = std::nullopt);

    // No sizes, not available, with the reason.
    static ProductDetailInfo create_error(QString product_id, QString message);
    // Not available, with the reason and whatever sizes were read.
    static ProductDetailInfo create_unavailable(QString product_id, QString message,
                                                std::vector<ProductSize> sizes = {});
    // Available, no message. Throws std::invalid_argument "Available products must have at least one
    // size" when `sizes` is empty.
    static ProductDetailInfo create_available(QString product_id, std::vector<ProductSize> sizes);

    const QString &product_id() const noexcept { return m_product_id; }
    const std::vector<ProductSize> &sizes() const noexcept { return m_sizes; }
    bool storage_sale_available() const noexcept { return m_storage_sale_available; }
    // Why storage sale is not available.
    const std::optional<QString> &message() const noexcept { return m_message; }

    bool has_sizes() const noexcept { return !m_sizes.empty(); }
    QStringList size_labels() const;
    bool is_available() const noexcept { return m_storage_sale_available && has_sizes(); }

    ProductDetailInfo with_message(std::optional<QString> message) const;

    // {"product_id", "sizes" (labels), "storage_sale_available"}, plus "storage_sale_message" when
    // the message is not empty.
    Json to_dict() const;

    bool operator==(const ProductDetailInfo &) const = default;

private:
    QString m_product_id;
    std::vector<ProductSize> m_sizes;
    bool m_storage_sale_available = false;
    std::optional<QString> m_message;
};
} // namespace vorn
