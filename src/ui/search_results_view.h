#pragma once

#include "domain/search.h"
#include "platform/picture_loader.h"
#include "ui/search_card_grid.h"
#include "ui/thumbnail_cache.h"

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <deque>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vorn
{
class MainController;

// The content of the "검색" tab: the keyword row, a scrolling grid of product cards and a status line.
// The cards are items of one view (SearchCardGrid), so a thousand of them are built and shown at once.
//
// Card pictures load through the program's picture loader, handed to it in batches from the event loop: each load
// reads the disk cache or fetches the address, writes the cache file and decodes the picture into card form on the
// loader's pool; the finished pictures come back to the interface thread in batches that never hold it longer than a
// few milliseconds at a time.
// The memory cache of card pictures holds those of the cards on show (and the queue table's, until the next
// search), and is shared with the queue table.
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

    // Shows a search payload: its error, or its first MAX_RESULTS hits as cards.
    void update_results(const SearchPayload &payload);
    // Removes every card.
    void clear_results();

    const std::vector<ProductCardData> &products() const { return m_model->cards(); }
    const QString &last_keyword() const { return m_last_keyword; }
    // The cards now in the grid, in grid order: card i is the model's cell index_of_card(i).
    int card_count() const { return static_cast<int>(m_model->cards().size()); }
    SearchCardModel *card_model() const { return m_model; }
    SearchCardGrid *grid() const { return m_grid; }

    // The memory cache of card pictures: a null pixmap when the address has none yet.
    QPixmap cached_card_pixmap(const QString &url) const;
    // Stores the card form of a full picture under its address; a null picture is ignored.
    void store_card_pixmap(const QString &url, const QPixmap &raw);

signals:
    void search_requested(const QString &keyword);
    void product_double_clicked(const vorn::ProductCardData &card);

private:
    struct PictureInbox;

    void _build_ui();
    void _emit_search();
    void _set_search_controls_enabled(bool enabled);
    void _show_cards(std::vector<ProductCardData> cards);
    void _load_image_async(const QString &url, int card);
    void _start_downloads();
    void _drain_arrivals();
    void _on_image_loaded(const QString &url, const QImage &card);

    std::shared_ptr<PictureInbox> m_inbox;
    PictureLoader m_loader;

    QLineEdit *m_search_input = nullptr;
    QPushButton *m_search_btn = nullptr;
    SearchCardGrid *m_grid = nullptr;
    QLabel *m_status_label = nullptr;

    QString m_last_keyword;
    QHash<QString, QPixmap> m_memory_cache;
    SearchCardModel *m_model = nullptr;
    // The cards in the grid that wait for the picture of an address.
    QMultiHash<QString, int> m_waiting_cards;
    // Addresses whose download is not yet handed to the pool, in grid order.
    std::deque<QString> m_pending_downloads;
    bool m_start_posted = false;
};
} // namespace vorn
