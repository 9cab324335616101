// How a queue row looks for its item's status: its tone, bold or struck through.
#include "ui/queue_table.h"

#include "domain/queue_item.h"

#include <QTableWidget>

#include <array>
#include <cmath>

namespace vorn
{
namespace
{
constexpr double SRGB_CUTOFF = 0.04045;
constexpr double SRGB_A = 12.92;
constexpr double SRGB_GAMMA = 2.4;
constexpr double SRGB_OFFSET = 0.055;
constexpr double SRGB_SCALE = 1.055;

double linearise(double channel)
{
    return channel <= SRGB_CUTOFF ? channel / SRGB_A : std::pow((channel + SRGB_OFFSET) / SRGB_SCALE, SRGB_GAMMA);
}

// Words older versions wrote beside today's statuses, styled as those versions styled them.
struct OlderStatusWord
{
    QStringView word;
    QueueTable::RowStyle style;
};

QueueTable::RowStyle older_word_style(const QString &word)
{
    using Tone = QueueTable::RowTone;
    static const std::array<OlderStatusWord, 6> words{{
        {u"진행중", {Tone::in_progress, true, false}},
        {u"Processing", {Tone::plain, true, false}},
        {u"실패", {Tone::failed, false, false}},
        {u"오류", {Tone::failed, false, false}},
        {u"Done", {Tone::plain, false, true}},
        {u"Complete", {Tone::plain, false, true}},
    }};
    for (const OlderStatusWord &older : words)
    {
        if (older.word == word)
            return older.style;
    }
    return {};
}
} // namespace

double QueueTable::relative_luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearise(rgb.red() / 255.0) + 0.7152 * linearise(rgb.green() / 255.0) +
           0.0722 * linearise(rgb.blue() / 255.0);
}

QueueTable::RowStyle QueueTable::row_style(const QueueItem &item)
{
    const std::optional<QueueStatus> status = item.status();
    if (!status)
        return older_word_style(QString::fromStdString(item.status_text()));
    switch (*status)
    {
    case QueueStatus::waiting:
        // "대기" and an item from before statuses; an empty word shows as itself, plain.
        return {};
    case QueueStatus::in_progress:
        return {RowTone::in_progress, true, false};
    case QueueStatus::completed:
        return {RowTone::completed, false, true};
    case QueueStatus::stopped:
        return {RowTone::stopped, false, false};
    case QueueStatus::needs_check:
        return {RowTone::failed, true, false};
    }
    return {};
}

std::optional<QBrush> QueueTable::tone_brush(RowTone tone, const QPalette &palette)
{
    const bool dark = relative_luminance(palette.color(QPalette::Base)) < LUMINANCE_DARK_THRESHOLD;
    switch (tone)
    {
    case RowTone::plain:
        return std::nullopt;
    case RowTone::in_progress:
        return QBrush(dark ? QColor(0x5e, 0xb2, 0xff) : QColor(0x1e, 0x70, 0xc1));
    case RowTone::failed:
        return QBrush(dark ? QColor(0xff, 0x7a, 0x6b) : QColor(0xc1, 0x3a, 0x1e));
    case RowTone::stopped:
        return QBrush(dark ? QColor(0xff, 0xc2, 0x67) : QColor(0xb3, 0x6f, 0x00));
    case RowTone::completed:
        return QBrush(palette.color(QPalette::Text));
    }
    return std::nullopt;
}

void QueueTable::_style_row(int row, const QueueItem &record, const RowFonts &fonts)
{
    const RowStyle style = row_style(record);
    const std::optional<QBrush> brush = tone_brush(style.tone, fonts.palette);
    if (!brush && !style.bold && !style.struck)
        return;
    for (int column = 0; column < COLUMN_COUNT; ++column)
    {
        QTableWidgetItem *cell = m_table->item(row, column);
        if (brush)
            cell->setForeground(*brush);
        if (style.bold)
            cell->setFont(fonts.bold);
        else if (style.struck)
            cell->setFont(fonts.struck);
    }
}
} // namespace vorn
