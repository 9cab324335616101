/*
 * Shows search hits as a grid of cards in one table view. card_of turns a hit into card data, the
 * model lays the cards out row by row, and the delegate paints a card from the model's roles.
 * Pictures take another path: the model refers to a hash kept outside it, so a picture goes into
 * that hash first and picture_arrived then has the cells repainted. Cells after the last card are
 * disabled, and painting and activation both test that flag. The view sizes its cells when a model
 * first has rows.
 */
#include "ui/search_card_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn
{
namespace
{
const QColor FRAME_COLOUR(0xdd, 0xdd, 0xdd);
const QColor FRAME_HOVER_COLOUR(0x00, 0x00, 0x00);
const QColor PICTURE_BACKGROUND(0xfa, 0xfa, 0xfa);
const QColor PICTURE_BORDER(0xf0, 0xf0, 0xf0);
const QColor PRICE_COLOUR(0x11, 0x7d, 0x2a);
const QColor ORIGINAL_NAME_COLOUR(0x55, 0x55, 0x55);
constexpr qreal FRAME_RADIUS = 8;
constexpr int PRICE_PIXEL_SIZE = 14;
constexpr int ORIGINAL_NAME_PIXEL_SIZE = 11;
constexpr int TITLE_LINES = 2;
// The title wraps inside the picture's width less this much on each side, where names always broke.
constexpr int TITLE_INSET = 7;

// Inside a card, top to bottom.
constexpr int CARD_PADDING = 12;
// card_size adds these gaps up and paint steps down by them; a gap added to one and not the other
// makes the text run out of the card or leaves a hole.
constexpr int GAP_AFTER_PICTURE = 8;
constexpr int GAP_AFTER_TITLE = 6;
constexpr int GAP_AFTER_PRICE = 4;
// The margin between the cells and the view's frame, so that the outer cards keep 8 pixels to it.
constexpr int VIEW_MARGIN = 2;
// Pixels per wheel or arrow step: cards are tall, and whole-card steps would jump a screen at a time.
constexpr int SCROLL_STEP = 40;

QFont title_font(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont sized_font(const QFont &base, int pixel_size)
{
    QFont font = base;
    font.setPixelSize(pixel_size);
    return font;
}

// The height of one line of card text in `font`. Korean names are drawn in a fallback font whose lines are
// taller than those of the Latin font the metrics describe, so a laid-out line of both scripts decides.
int line_height(const QFont &font)
{
    // Keyed by the whole font description, so a changed size or weight is measured afresh while
    // repeated paints cost one lookup.
    static QHash<QString, int> heights; // by font; only the interface thread paints
    const QString key = font.key();
    const auto known = heights.constFind(key);
    if (known != heights.constEnd())
        return *known;
    QTextLayout layout(QStringLiteral("가Ag"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the sample stays on one line.
    line.setLineWidth(1000);
    layout.endLayout();
    // Rounded up, so that a line of 17.2 pixels gets 18 and is not clipped.
    const int height = std::max(QFontMetrics(font).height(), static_cast<int>(std::ceil(line.height())));
    heights.insert(key, height);
    return height;
}

// The title's lines at `width`: at most TITLE_LINES, the last one elided when the name goes on.
QStringList title_lines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    {
        // The width has to be set before the line's start and length are used, since it decides
        // where the line breaks.
        line.setLineWidth(width);
        // On the last line allowed, the whole rest of the name is taken rather than what fits, so
        // that elidedText can tell whether to add the ellipsis. With two lines, the first pass
        // adds a wrapped line and the second ends here.
        if (lines.size() == TITLE_LINES - 1)
        {
            const QFontMetrics metrics(font);
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        // The space at the break would otherwise count in the width and shift the centred line.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
} // namespace

QString shown_original_name(const ProductCardData &card)
{
    // The comparison is with the title as shown, which card_of may have filled with its fallback.
    if (card.original_name && !card.original_name->isEmpty() && *card.original_name != card.translated_name)
        return *card.original_name;
    return {};
}

ProductCardData card_of(const ProductSummary &summary)
{
    // The fallback replaces an empty string, so the title and price of a card made here are not
    // blank.
    const auto text = [](const std::string &value, const QString &fallback) {
        return value.empty() ? fallback : QString::fromStdString(value);
    };
    ProductCardData card;
    card.product_id = QString::fromStdString(summary.product_id);
    card.translated_name = text(summary.translated_name, QStringLiteral("상품"));
    card.price = text(summary.price_text, QStringLiteral("가격 정보 없음"));
    if (summary.image_url)
        card.image_url = QString::fromStdString(*summary.image_url);
    if (summary.original_name)
        card.original_name = QString::fromStdString(*summary.original_name);
    return card;
}

SearchCardModel::SearchCardModel(int columns, const QHash<QString, QPixmap> &pictures, QObject *parent)
    : QAbstractTableModel(parent), m_columns(columns), m_pictures(pictures)
{}

int SearchCardModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Rounds up, so a part-filled last row counts: with 5 columns, 11 cards give (11 + 4) / 5 = 3
    // rows, and no cards give 0. The column count must be at least 1.
    return (static_cast<int>(m_cards.size()) + m_columns - 1) / m_columns;
}

int SearchCardModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

int SearchCardModel::card_at(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    // The last row can reach past the cards: with 11 cards in 5 columns, row 2, column 1 is number
    // 11, one past the last, and yields -1.
    const int card = index.row() * m_columns + index.column();
    return card < static_cast<int>(m_cards.size()) ? card : -1;
}

QModelIndex SearchCardModel::index_of_card(int card) const
{
    if (card < 0 || card >= static_cast<int>(m_cards.size()))
        return {};
    // The reverse of card_at: with 5 columns, card 7 is at row 1, column 2.
    return index(card / m_columns, card % m_columns);
}

QVariant SearchCardModel::data(const QModelIndex &index, int role) const
{
    const int at = card_at(index);
    if (at < 0)
        return {};
    const ProductCardData &card = m_cards[static_cast<std::size_t>(at)];
    switch (role)
    {
    case TitleRole:
        return card.translated_name;
    case PriceRole:
        return card.price;
    case OriginalNameRole:
        return shown_original_name(card);
    case ImageUrlRole:
        return card.image_url.value_or(QString());
    case PictureRole:
        // Looked up on each call, so a picture added to the hash later shows without a change to
        // the card. A missing address gives a null pixmap.
        return card.image_url ? m_pictures.value(*card.image_url) : QPixmap();
    case CardRole:
        return QVariant::fromValue(card);
    case Qt::ToolTipRole:
        // The title may be cut after two lines; the whole name is one hover away.
        return card.translated_name;
    default:
        return {};
    }
}

Qt::ItemFlags SearchCardModel::flags(const QModelIndex &index) const
{
    // The one place that tells cards from empty cells; the delegate and the view rely on the
    // enabled flag instead of counting cards.
    return card_at(index) < 0 ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void SearchCardModel::set_cards(std::vector<ProductCardData> cards)
{
    // A reset invalidates the old indexes, and its modelReset signal is also what lets the grid
    // size its cells for the first cards.
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
}

// The pictures must be in the hash before this call, as a repaint reads them from there. Card
// numbers outside the present set are skipped.
void SearchCardModel::picture_arrived(const QList<int> &cards)
{
    for (const int card : cards)
    {
        const QModelIndex cell = index_of_card(card);
        if (cell.isValid())
            emit dataChanged(cell, cell, {PictureRole});
    }
}

SearchCardDelegate::SearchCardDelegate(int card_width, int picture_size, QObject *parent)
    : QStyledItemDelegate(parent), m_card_width(card_width), m_picture_size(picture_size)
{}

// Room for two title lines and a second name is counted even when a card has less, which keeps the
// cards equally tall. With a 150 pixel picture and lines of 20, 19 and 16 pixels, the height is 42
// of padding and gaps + 150 + 40 + 19 + 16 = 267.
QSize SearchCardDelegate::card_size(const QFont &base) const
{
    const int height = CARD_PADDING + m_picture_size + GAP_AFTER_PICTURE + TITLE_LINES * line_height(title_font(base)) +
                       GAP_AFTER_TITLE + line_height(sized_font(base, PRICE_PIXEL_SIZE)) + GAP_AFTER_PRICE +
                       line_height(sized_font(base, ORIGINAL_NAME_PIXEL_SIZE)) + CARD_PADDING;
    return {m_card_width, height};
}

QSize SearchCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return card_size(option.font).grownBy(QMargins(CELL_MARGIN, CELL_MARGIN, CELL_MARGIN, CELL_MARGIN));
}

QRect SearchCardDelegate::picture_rect(const QRect &cell) const
{
    const QRect card = cell.marginsRemoved(QMargins(CELL_MARGIN, CELL_MARGIN, CELL_MARGIN, CELL_MARGIN));
    // Centred across the card and placed below its top padding: a 180 pixel picture in a 200 pixel
    // card starts 10 pixels in.
    return {card.x() + (card.width() - m_picture_size) / 2, card.y() + CARD_PADDING, m_picture_size, m_picture_size};
}

void SearchCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!(index.flags() & Qt::ItemIsEnabled))
        return;
    // The view paints its cells with the same painter, so pen, font and render hints must be put
    // back at the end.
    painter->save();
    const QRect card = option.rect.marginsRemoved(QMargins(CELL_MARGIN, CELL_MARGIN, CELL_MARGIN, CELL_MARGIN));
    const bool marked = (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) != 0;

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(marked ? FRAME_HOVER_COLOUR : FRAME_COLOUR, 1));
    painter->setBrush(Qt::NoBrush);
    // A one pixel pen is centred on its path; half a pixel inwards, the straight edges fill whole
    // pixels instead of blurring over two.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), FRAME_RADIUS, FRAME_RADIUS);
    painter->setRenderHint(QPainter::Antialiasing, false);

    const QRect picture = picture_rect(option.rect);
    painter->fillRect(picture, PICTURE_BACKGROUND);
    const QPixmap pixmap = index.data(SearchCardModel::PictureRole).value<QPixmap>();
    if (!pixmap.isNull())
    {
        // Card pictures are already at their display size: drawn as they are, centred.
        const QSize shown = pixmap.deviceIndependentSize().toSize();
        // Moves the pixmap's centre onto that of the picture area: 100 x 150 in a 180 pixel square
        // lands 40 pixels from the left and 15 from the top. The size in logical pixels keeps this
        // right on high-density screens.
        painter->drawPixmap(
            QRect(QPoint(0, 0), shown).translated(picture.center() - QRect(QPoint(0, 0), shown).center()), pixmap);
    }
    painter->setPen(PICTURE_BORDER);
    // Drawn after the picture so that the border stays on top; the empty brush set above keeps the
    // rectangle from covering it. The outline reaches one pixel past the rectangle's size, hence
    // the -1.
    painter->drawRect(picture.adjusted(0, 0, -1, -1));

    const int text_width = m_picture_size;
    const int text_left = card.x() + (card.width() - text_width) / 2;
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it.
    int y = picture.bottom() + 1 + GAP_AFTER_PICTURE;

    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QFont title = title_font(option.font);
    const int title_line = line_height(title);
    painter->setFont(title);
    painter->setPen(option.palette.color(group, QPalette::WindowText));
    const int title_width = text_width - 2 * TITLE_INSET;
    for (const QString &line : title_lines(index.data(SearchCardModel::TitleRole).toString(), title, title_width))
    {
        painter->drawText(QRect(text_left + TITLE_INSET, y, title_width, title_line),
                          Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += title_line;
    }
    // Worked out from the picture again, not from the lines drawn, so that the price sits at the
    // same height under a one-line title.
    y = picture.bottom() + 1 + GAP_AFTER_PICTURE + TITLE_LINES * title_line + GAP_AFTER_TITLE;

    // Draws one centred, elided line at y and moves y below it; y is captured by reference, so the
    // calls must run from top to bottom.
    const auto draw_line = [&](const QString &text, const QFont &font, const QColor &colour) {
        const int height = line_height(font);
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(QRect(text_left, y, text_width, height), Qt::AlignHCenter | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(text, Qt::ElideRight, text_width));
        y += height;
    };
    draw_line(index.data(SearchCardModel::PriceRole).toString(), sized_font(option.font, PRICE_PIXEL_SIZE),
              PRICE_COLOUR);
    y += GAP_AFTER_PRICE;
    const QString original = index.data(SearchCardModel::OriginalNameRole).toString();
    if (!original.isEmpty())
        draw_line(original, sized_font(option.font, ORIGINAL_NAME_PIXEL_SIZE), ORIGINAL_NAME_COLOUR);
    painter->restore();
}

SearchCardGrid::SearchCardGrid(int card_width, int picture_size, QWidget *parent)
    : QTableView(parent), m_delegate(new SearchCardDelegate(card_width, picture_size, this))
{
    setItemDelegate(m_delegate);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    for (QHeaderView *header : {horizontalHeader(), verticalHeader()})
    {
        // Without this the style's minimum section size could hold cells larger than the card asks
        // for.
        header->setMinimumSectionSize(0);
        header->setSectionResizeMode(QHeaderView::Fixed);
    }
    setShowGrid(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalScrollBar()->setSingleStep(SCROLL_STEP);
    verticalScrollBar()->setSingleStep(SCROLL_STEP);
    // The cards sit on the window's colour, as on the rest of the tab.
    viewport()->setBackgroundRole(QPalette::Window);
    // Makes mouse moves arrive with no button pressed, so that the delegate's black frame can
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);

    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.flags() & Qt::ItemIsEnabled)
            emit card_activated(index);
    });
}

void SearchCardGrid::setModel(QAbstractItemModel *model)
{
    QAbstractItemModel *previous = this->model();
    // Going on with the same model would connect its signals a second time.
    if (model == previous)
        return;
    if (previous != nullptr)
    {
        disconnect(previous, &QAbstractItemModel::rowsInserted, this, &SearchCardGrid::_size_cells_once_filled);
        disconnect(previous, &QAbstractItemModel::modelReset, this, &SearchCardGrid::_size_cells_once_filled);
    }
    QTableView::setModel(model);
    if (model == nullptr)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this, &SearchCardGrid::_size_cells_once_filled);
    connect(model, &QAbstractItemModel::modelReset, this, &SearchCardGrid::_size_cells_once_filled);
    // A model that already has rows may send neither signal, so it is checked at once.
    _size_cells_once_filled();
}

void SearchCardGrid::_size_cells_once_filled()
{
    // Runs after each insert or reset but measures once; while the model is empty the flag stays
    // false and the next signal tries again.
    if (!m_cells_sized && model() != nullptr && model()->rowCount() > 0)
        _size_cells();
}

void SearchCardGrid::_size_cells()
{
    m_cells_sized = true;
    // Has to give the same size as the delegate's sizeHint: the card plus CELL_MARGIN on each
    // side, so 267 pixels of card make a 279 pixel row.
    const QSize cell = m_delegate->card_size(font()).grownBy(
        QMargins(SearchCardDelegate::CELL_MARGIN, SearchCardDelegate::CELL_MARGIN, SearchCardDelegate::CELL_MARGIN,
                 SearchCardDelegate::CELL_MARGIN));
    horizontalHeader()->setDefaultSectionSize(cell.width());
    verticalHeader()->setDefaultSectionSize(cell.height());
}

void SearchCardGrid::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad carries KeypadModifier, which is therefore ignored; with Ctrl, Shift
    // or Alt the key goes to the table. With no current cell the flags are empty and nothing is
    // announced.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && (currentIndex().flags() & Qt::ItemIsEnabled))
    {
        emit card_activated(currentIndex());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void SearchCardGrid::updateGeometries()
{
    QTableView::updateGeometries();
    // The table sets the margins for its headers, which this grid hides; the cards keep their distance
    // from the frame instead.
    const QMargins margins(VIEW_MARGIN, VIEW_MARGIN, VIEW_MARGIN, VIEW_MARGIN);
    // New margins lay the viewport out again, so they are set only when they differ.
    if (viewportMargins() != margins)
        setViewportMargins(margins);
}

void SearchCardGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // Before the first sizing there is nothing to redo, as _size_cells reads the font current at
    // that time.
    if (event->type() == QEvent::FontChange && m_cells_sized)
        _size_cells();
}
} // namespace vorn
