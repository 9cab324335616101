#pragma once

#include "domain/json.h"
#include "presentation/ui/thumbnail_cache.h"

#include <QFrame>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QThreadPool;

namespace vorn
{
class MainController;

// One search hit as a card shows it.
struct ProductCardData
{
    QString product_id;
    QString translated_name;
    QString price;
    std::optional<QString> image_url;
    std::optional<QString> original_name;
};

// A card from one item map of a search payload, with the fallbacks of the cards: id or product_id,
// translated_name or name or "상품", price or price_text or "가격 정보 없음". Anything that is not an
// object counts as an empty one; picture addresses and second names that are not text count as absent.
ProductCardData parse_card_data(const Json &item);

// The card map handed on when a card is double-clicked: "id", "translated_name", "price", "image_url"
// (when the card has one) and "original_name" (when non-empty).
Json serialize_card(const ProductCardData &card);

// The pool that card pictures download on: the program's own, not Qt's global pool, because the
// raster paint engine hands parts of large fills to the global pool and waits for them, so downloads
// blocked on a slow server there would freeze painting. It lives as long as the application.
QThreadPool *picture_download_pool();

// A frame that announces double-clicks.
class ClickableFrame final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClickableFrame)

public:
    explicit ClickableFrame(QWidget *parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

// The content of the "검색" tab: the keyword row, a scrolling grid of product cards and a status line.
//
// Card pictures load on picture_download_pool(): each download reads the disk cache or fetches the
// address, writes the cache file and decodes the picture into card form there; the finished pictures come
// back to the interface thread in batches that never hold it longer than a few milliseconds at a time. The
// memory cache of card pictures grows for the life of the view and is shared with the queue table.
class SearchResultsView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchResultsView)

public:
    static constexpr int IMAGE_SIZE = CARD_PICTURE_SIZE;
    static constexpr int COLUMNS = 5;
    static constexpr int CARD_WIDTH = 220;
    static constexpr int MAX_RESULTS = 1000;

    // `fetch_options` reach every picture download (tests hand in their CA bundle and time limits).
    explicit SearchResultsView(QWidget *parent = nullptr, PictureFetchOptions fetch_options = {});
    // The window's form. The view needs nothing of the controller: the window connects search_requested
    // to it.
    explicit SearchResultsView(MainController &controller, QWidget *parent = nullptr);
    // Downloads still running are abandoned; their results are dropped.
    ~SearchResultsView() override;

    QLineEdit *search_input() const { return m_search_input; }
    QPushButton *search_btn() const { return m_search_btn; }
    QLabel *status_label() const { return m_status_label; }

    // Shows a search payload (an object with "error", or with "keyword" and "items").
    void update_results(const Json &payload);
    // Removes every card.
    void clear_results();

    const std::vector<ProductCardData> &products() const { return m_products; }
    const QString &last_keyword() const { return m_last_keyword; }
    // The cards now in the grid, in grid order.
    QList<ClickableFrame *> cards() const;
    QGridLayout *grid() const { return m_grid; }

    // The memory cache of card pictures: a null pixmap when the address has none yet.
    QPixmap cached_card_pixmap(const QString &url) const;
    // Stores the card form of a full picture under its address; a null picture is ignored.
    void store_card_pixmap(const QString &url, const QPixmap &raw);

signals:
    void search_requested(const QString &keyword);
    void product_double_clicked(const vorn::Json &card);

private:
    struct PictureInbox;

    void _build_ui();
    void _emit_search();
    void _set_search_controls_enabled(bool enabled);
    void _clear_grid();
    void _rebuild_grid();
    void _add_card(int index, const ProductCardData &card);
    void _load_image_async(const QString &url, QLabel *picture);
    void _drain_arrivals();
    void _on_image_loaded(const QString &url, const QImage &card);

    PictureFetchOptions m_fetch_options;
    QString m_disk_cache_dir;
    QThreadPool *m_thread_pool;
    std::shared_ptr<PictureInbox> m_inbox;

    QLineEdit *m_search_input = nullptr;
    QPushButton *m_search_btn = nullptr;
    QScrollArea *m_scroll_area = nullptr;
    QWidget *m_grid_widget = nullptr;
    QGridLayout *m_grid = nullptr;
    QLabel *m_status_label = nullptr;

    std::vector<ProductCardData> m_products;
    QString m_last_keyword;
    QHash<QString, QPixmap> m_memory_cache;
    // Picture labels of the cards in the grid that wait for an address.
    QMultiHash<QString, QPointer<QLabel>> m_waiting_labels;
};
} // namespace vorn
