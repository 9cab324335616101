#pragma once

#include "domain/json.h"

#include <QMetaType>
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

// The detail in the form the controller passes on to the window.
struct ProductDetailResult
{
    QString product_id;
    QStringList sizes;
    bool storage_sale_available = false;
    std::optional<QString> storage_sale_message;

    static ProductDetailResult from_domain(const ProductDetailInfo &info);
    // {"product_id", "sizes", "storage_sale_available"}, plus "storage_sale_message" when there is one.
    Json to_payload() const;

    bool operator==(const ProductDetailResult &) const = default;
};

// What one detail fetch hands the window: the product's detail, or why there is none. Both forms carry
// the product's id, by which the window matches the answer to its request.
struct ProductDetailPayload
{
    ProductDetailResult detail;
    // Set when the fetch failed; `detail` then holds only the id.
    std::optional<QString> error;

    static ProductDetailPayload found(ProductDetailResult detail);
    static ProductDetailPayload failed(QString product_id, QString error);

    const QString &product_id() const noexcept { return detail.product_id; }

    bool operator==(const ProductDetailPayload &) const = default;
};
} // namespace vorn

Q_DECLARE_METATYPE(vorn::ProductDetailPayload)
