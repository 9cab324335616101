#pragma once

#include "domain/search.h"

#include <QMetaType>

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

#include <optional>
#include <vector>

// The grid of search cards as one item view: a table model of five cards per row, a delegate that paints
// a card, and the view that shows them. A thousand cards cost one model and the few cards on screen
// are painted; no card has a widget or a style sheet of its own.
namespace vorn
{
// One search hit as a card shows it.
struct ProductCardData
{
    QString product_id;
    QString translated_name;
    QString price;
    std::optional<QString> image_url;
    std::optional<QString> original_name;

    bool operator==(const ProductCardData &) const = default;
};

// The card of one search hit: its name, else "상품"; its price, else "가격 정보 없음".
ProductCardData card_of(const ProductSummary &summary);

// The second name a card shows: its original_name when non-empty and not the title, else nothing.
QString shown_original_name(const ProductCardData &card);

// Card i sits in row i / columns, column i % columns; the cells after the last card are empty and
// disabled.
class SearchCardModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchCardModel)

public:
    enum Role
    {
        TitleRole = Qt::DisplayRole,
        PriceRole = Qt::UserRole + 1,
        OriginalNameRole, // empty when the card shows no second name
        ImageUrlRole,
        PictureRole, // the card picture from the memory cache; a null pixmap until it has arrived
        CardRole,    // the card as a vorn::ProductCardData
    };

    // `pictures` is the memory cache of card pictures by address; it outlives the model.
    SearchCardModel(int columns, const QHash<QString, QPixmap> &pictures, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void set_cards(std::vector<ProductCardData> cards);
    const std::vector<ProductCardData> &cards() const { return m_cards; }
    // The cell of card i (invalid when there is no such card), and the card of a cell (-1 for none).
    QModelIndex index_of_card(int card) const;
    int card_at(const QModelIndex &index) const;
    // The picture of these cards is now in the memory cache: only their cells are told.
    void picture_arrived(const QList<int> &cards);

private:
    int m_columns;
    const QHash<QString, QPixmap> &m_pictures;
    std::vector<ProductCardData> m_cards;
};

// Paints one card in its cell: a rounded frame (black under the mouse or when current in a focused
// grid), the picture or its grey place, the title on up to two lines, the price and the second name.
// Everything is drawn from the model's data; pictures arrive at their display size and are never scaled
// here.
class SearchCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchCardDelegate)

public:
    // Cell margin around a card: half the space between two cards.
    static constexpr int CELL_MARGIN = 6;

    SearchCardDelegate(int card_width, int picture_size, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The size of a card (without the cell margin) for the view's font.
    QSize card_size(const QFont &base) const;
    // Where the picture sits inside a cell.
    QRect picture_rect(const QRect &cell) const;

private:
    int m_card_width;
    int m_picture_size;
};

// The view of the cards: fixed cells, whole cards scrolled by pixels, no selection and no editing.
// A double-click or Return / Enter on a card announces it.
class SearchCardGrid final : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchCardGrid)

public:
    SearchCardGrid(int card_width, int picture_size, QWidget *parent = nullptr);

    SearchCardDelegate *card_delegate() const { return m_delegate; }
    void setModel(QAbstractItemModel *model) override;

signals:
    void card_activated(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void updateGeometries() override;
    void changeEvent(QEvent *event) override;

private:
    // The cells take the card's size once there is a card to show: measuring the card's three fonts
    // loads their font engines, which an empty grid at start-up does not need before it is painted.
    void _size_cells();
    void _size_cells_once_filled();

    SearchCardDelegate *m_delegate;
    bool m_cells_sized = false;
};
} // namespace vorn

Q_DECLARE_METATYPE(vorn::ProductCardData)
