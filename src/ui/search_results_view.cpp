#include "ui/search_results_view.h"

#include "domain/queue_item.h"
#include "platform/app_paths.h"
#include "platform/logger.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <deque>
#include <mutex>
#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.search_results_view");

const QString START_STATUS = QStringLiteral("검색어를 입력하세요.");
const QString SEARCH_BUTTON_TEXT = QStringLiteral("검색");
// Longest stretch the interface thread spends on arrived pictures before it lets other events run.
constexpr qint64 ARRIVAL_BATCH_BUDGET_MS = 4;

// Downloads are handed to the pool this many at a time, one batch per turn of the event loop: handing a
// thousand over at once held the interface thread for tens of milliseconds while the pool's threads,
// already busy with the first ones, contended for its queue.
constexpr int DOWNLOAD_START_BATCH = 50;

// Decoded and in card form, in the pixel format the interface thread's pixmaps use, so that turning it
// into a pixmap there costs a copy at most.
QImage decode_card(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QImage image;
    if (!image.loadFromData(bytes))
        return {};
    QImage card = card_image(image);
    const QImage::Format format = card.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (card.format() != format)
        card.convertTo(format);
    return card;
}
} // namespace

// Where the loader hands in the card pictures. The view and every load hold it; the view detaches itself
// under the lock before it goes, so a load never posts to a destroyed view.
struct SearchResultsView::PictureInbox
{
    std::mutex mutex;
    SearchResultsView *view = nullptr;
    std::deque<std::pair<QString, QImage>> arrivals;
    bool drain_posted = false;

    void deliver(const QString &url, QImage card)
    {
        const std::lock_guard lock(mutex);
        if (view == nullptr)
            return;
        arrivals.emplace_back(url, std::move(card));
        if (!drain_posted)
        {
            drain_posted = true;
            QMetaObject::invokeMethod(view, &SearchResultsView::_drain_arrivals, Qt::QueuedConnection);
        }
    }
};

namespace
{
PictureLoader::Options card_loader_options(PictureFetchOptions fetch)
{
    // A cache file that makes no picture is not downloaded again: the card stays grey.
    return {std::move(fetch), paths::THUMBNAIL_CACHE_DIR(), false};
}
} // namespace

SearchResultsView::SearchResultsView(QWidget *parent, PictureFetchOptions fetch_options)
    : QWidget(parent), m_inbox(std::make_shared<PictureInbox>()),
      m_loader(
          card_loader_options(std::move(fetch_options)),
          [](const QByteArray &bytes) {
              return PreparedPicture{decode_card(bytes), {}};
          },
          [inbox = m_inbox](LoadedPicture loaded) { inbox->deliver(loaded.url, std::move(loaded.image)); })
{
    m_inbox->view = this;
    try
    {
        paths::ensure_directories();
    }
    catch (const std::exception &error)
    {
        // Pictures then load without the disk cache.
        VLOG_WARNING(log, "Data folders could not be created: {}", error.what());
    }
    _build_ui();
}

SearchResultsView::SearchResultsView(MainController &, QWidget *parent) : SearchResultsView(parent) {}

SearchResultsView::~SearchResultsView()
{
    m_loader.close();
    const std::lock_guard lock(m_inbox->mutex);
    m_inbox->view = nullptr;
    m_inbox->arrivals.clear();
}

void SearchResultsView::_build_ui()
{
    auto *root = new QVBoxLayout(this);

    auto *keyword_row = new QHBoxLayout;
    m_search_input = new QLineEdit(this);
    m_search_input->setObjectName(QStringLiteral("search_input"));
    m_search_input->setPlaceholderText(QStringLiteral("제품명 검색"));
    m_search_btn = new QPushButton(SEARCH_BUTTON_TEXT, this);
    m_search_btn->setObjectName(QStringLiteral("search_btn"));
    keyword_row->addWidget(m_search_input, 4);
    keyword_row->addWidget(m_search_btn, 1);
    root->addLayout(keyword_row);

    m_model = new SearchCardModel(COLUMNS, m_memory_cache, this);
    m_grid = new SearchCardGrid(CARD_WIDTH, IMAGE_SIZE, this);
    m_grid->setObjectName(QStringLiteral("search_grid"));
    m_grid->setModel(m_model);
    root->addWidget(m_grid);

    m_status_label = new QLabel(START_STATUS, this);
    m_status_label->setObjectName(QStringLiteral("status_label"));
    root->addWidget(m_status_label);

    connect(m_search_input, &QLineEdit::returnPressed, this, &SearchResultsView::_emit_search);
    connect(m_search_btn, &QPushButton::clicked, this, &SearchResultsView::_emit_search);
    connect(m_grid, &SearchCardGrid::card_activated, this, [this](const QModelIndex &index) {
        const int card = m_model->card_at(index);
        if (card >= 0)
            emit product_double_clicked(m_model->cards()[static_cast<std::size_t>(card)]);
    });
}

void SearchResultsView::_emit_search()
{
    const QString keyword = m_search_input->text().trimmed();
    if (keyword.isEmpty())
    {
        m_status_label->setText(START_STATUS);
        return;
    }
    m_last_keyword = keyword;
    m_status_label->setText(QStringLiteral("'%1' 검색 중...").arg(keyword));
    _set_search_controls_enabled(false);
    clear_results();
    emit search_requested(keyword);
}

void SearchResultsView::_set_search_controls_enabled(bool enabled)
{
    m_search_input->setEnabled(enabled);
    m_search_btn->setEnabled(enabled);
    m_search_btn->setText(enabled ? SEARCH_BUTTON_TEXT : QStringLiteral("검색 중..."));
}

void SearchResultsView::update_results(const SearchPayload &payload)
{
    _set_search_controls_enabled(true);
    if (payload.error)
    {
        m_status_label->setText(QString::fromStdString(*payload.error));
        return;
    }
    const std::vector<ProductSummary> &items = payload.items;
    if (items.empty())
    {
        m_status_label->setText(QStringLiteral("검색 결과가 없습니다."));
        clear_results();
        return;
    }

    const std::size_t shown = std::min<std::size_t>(items.size(), MAX_RESULTS);
    std::vector<ProductCardData> cards;
    cards.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        cards.push_back(card_of(items[i]));
    _show_cards(std::move(cards));

    const QString keyword = payload.keyword.empty() ? m_last_keyword : QString::fromStdString(payload.keyword);
    m_status_label->setText(
        QStringLiteral("\"%1\" 검색 결과 %2개 표시 중").arg(keyword, QString::number(card_count())));
}

void SearchResultsView::clear_results() { _show_cards({}); }

void SearchResultsView::_show_cards(std::vector<ProductCardData> cards)
{
    m_waiting_cards.clear();
    // Pictures of the cards that go and not yet asked for are not asked for any more.
    m_pending_downloads.clear();
    m_model->set_cards(std::move(cards));
    m_grid->scrollToTop();
    const std::vector<ProductCardData> &shown = m_model->cards();
    // The memory cache holds the pictures of the cards on show, not of every search of the day: the
    // others are read again from the disk cache when a later search shows them.
    QSet<QString> shown_urls;
    for (const ProductCardData &card : shown)
        if (card.image_url)
            shown_urls.insert(*card.image_url);
    m_memory_cache.removeIf([&shown_urls](const auto &entry) { return !shown_urls.contains(entry.key()); });
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].image_url && !shown[i].image_url->isEmpty())
            _load_image_async(*shown[i].image_url, static_cast<int>(i));
}

void SearchResultsView::_load_image_async(const QString &url, int card)
{
    if (m_memory_cache.contains(url))
        return; // the model shows it from there
    m_waiting_cards.insert(url, card);
    m_pending_downloads.push_back(url);
    if (!m_start_posted)
    {
        m_start_posted = true;
        QMetaObject::invokeMethod(this, &SearchResultsView::_start_downloads, Qt::QueuedConnection);
    }
}

void SearchResultsView::_start_downloads()
{
    m_start_posted = false;
    for (int i = 0; i < DOWNLOAD_START_BATCH && !m_pending_downloads.empty(); ++i)
    {
        const QString url = std::move(m_pending_downloads.front());
        m_pending_downloads.pop_front();
        m_loader.load(url);
    }
    if (!m_pending_downloads.empty())
    {
        m_start_posted = true;
        QMetaObject::invokeMethod(this, &SearchResultsView::_start_downloads, Qt::QueuedConnection);
    }
}

void SearchResultsView::_drain_arrivals()
{
    QElapsedTimer spent;
    spent.start();
    for (;;)
    {
        std::pair<QString, QImage> arrival;
        {
            const std::lock_guard lock(m_inbox->mutex);
            if (m_inbox->arrivals.empty())
            {
                m_inbox->drain_posted = false;
                return;
            }
            if (spent.elapsed() >= ARRIVAL_BATCH_BUDGET_MS)
            {
                // The rest waits for the next turn of the event loop, after input and timers.
                QMetaObject::invokeMethod(this, &SearchResultsView::_drain_arrivals, Qt::QueuedConnection);
                return;
            }
            arrival = std::move(m_inbox->arrivals.front());
            m_inbox->arrivals.pop_front();
        }
        _on_image_loaded(arrival.first, arrival.second);
    }
}

void SearchResultsView::_on_image_loaded(const QString &url, const QImage &card)
{
    if (card.isNull())
        return;
    m_memory_cache.insert(url, QPixmap::fromImage(card));
    // Only the cells of the cards that wait for this address are repainted.
    m_model->picture_arrived(m_waiting_cards.values(url));
    m_waiting_cards.remove(url);
}

QPixmap SearchResultsView::cached_card_pixmap(const QString &url) const { return m_memory_cache.value(url); }

void SearchResultsView::store_card_pixmap(const QString &url, const QPixmap &raw)
{
    if (raw.isNull())
        return;
    m_memory_cache.insert(url, card_pixmap(raw));
}
} // namespace vorn
