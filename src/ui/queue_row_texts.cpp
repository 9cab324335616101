#include "ui/queue_row_texts.h"

#include "domain/queue_item.h"

#include <QDateTime>
#include <QStringList>

namespace vorn
{
namespace
{
QString text_of(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(value.dump());
}

struct SizeSummary
{
    QString size;
    QString quantity;
};

// One line per variant with a positive quantity ("270 — 2개"); without any, the item's own size and quantity.
SizeSummary size_summary(const QueueItem &item)
{
    SizeSummary summary{item.has_size() ? QString::fromStdString(item.size_text()) : QStringLiteral("ONE SIZE"),
                        QString::fromStdString(item.quantity_text().value_or("1"))};
    QStringList lines;
    long long total = 0;
    for (const QueueVariant &variant : positive_variants(item.variants()))
    {
        QString label = QString::fromStdString(variant.size);
        if (label.isEmpty())
            label = is_truthy(variant.size_index) ? QStringLiteral("#") + text_of(variant.size_index)
                                                  : QStringLiteral("옵션");
        lines.append(QStringLiteral("%1 — %2개").arg(label, QString::number(variant.quantity)));
        total += variant.quantity;
    }
    if (!lines.isEmpty())
        summary.size = lines.join(u'\n');
    if (total > 0)
        summary.quantity = QString::number(total);
    return summary;
}

// Why an item needs checking and when its payment press went out.
QString needs_check_text(const QueueItem &item)
{
    QString text = QString::fromStdString(item.last_error());
    if (text.isEmpty())
        text = QStringLiteral("결제 결과 미확인");
    const QDateTime sent = QDateTime::fromString(QString::fromStdString(item.payment_sent_at()), Qt::ISODate);
    // The time first: a narrow column still shows when the press went out.
    if (sent.isValid())
        text = QStringLiteral("[결제 요청 %1] %2")
                   .arg(sent.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")), text);
    return text;
}
} // namespace

std::array<QString, 7> queue_row_texts(const QueueItem &record)
{
    const SizeSummary sizes = size_summary(record);
    return {
        record.has_name()         ? QString::fromStdString(record.name())
        : record.has_product_id() ? QString::fromStdString(record.product_id())
                                  : QStringLiteral("항목"),
        sizes.size,
        sizes.quantity,
        QString::fromStdString(record.status_text()),
        QString::fromStdString(record.failure_count_text()),
        QString::fromStdString(record.last_log()),
        record.needs_check() ? needs_check_text(record) : QString::fromStdString(record.last_toast()),
    };
}
} // namespace vorn
