// The queue rows' pictures: from memory, the disk cache, the search view's cards or a download.
#include "ui/queue_table.h"

#include "platform/logger.h"
#include "ui/queue_thumbnail_downloader.h"
#include "ui/search_results_view.h"
#include "ui/thumbnail_cache.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTableWidget>

#include <exception>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.queue_table");

void save_png_to_cache(const QString &url, const QPixmap &pixmap)
{
    if (pixmap.isNull())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (pixmap.save(&buffer, "PNG") && !png.isEmpty())
        write_cache_file_atomically(thumbnail_cache_file(url), png);
}
} // namespace

void QueueTable::_set_thumbnail(int row, const QString &url)
{
    QTableWidgetItem *cell = m_table->item(row, THUMBNAIL_COLUMN);
    // The load's completion finds its cells by address, whatever rows they have moved to since.
    cell->setData(Qt::UserRole, url);
    try
    {
        if (!m_thumb_mem.value(url).isNull())
        {
            cell->setData(Qt::DecorationRole, _thumbnail_icon(url));
            return;
        }
        if (m_thumb_loading.contains(url))
            return;
        // A disk cache file is decoded off this thread, where a thousand of them cannot hold the window up;
        // the search view's smaller card picture serves only when the disk has none.
        if (m_search_view && !QFile::exists(thumbnail_cache_file(url)))
        {
            if (const QPixmap card = m_search_view->cached_card_pixmap(url); !card.isNull())
            {
                _remember_thumbnail(url, card, QPixmap());
                save_png_to_cache(url, card);
                cell->setData(Qt::DecorationRole, _thumbnail_icon(url));
                return;
            }
        }
        m_thumb_loading.insert(url);
        m_downloader->start(url);
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log, "Thumbnail for {} left empty: {}", url.toStdString(), error.what());
    }
}

const QPixmap &QueueTable::_thumbnail_icon(const QString &url)
{
    auto icon = m_thumb_icons.find(url);
    if (icon == m_thumb_icons.end())
        icon = m_thumb_icons.insert(url, m_thumb_mem.value(url).scaled(THUMBNAIL_SIDE, THUMBNAIL_SIDE,
                                                                       Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return *icon;
}

void QueueTable::_remember_thumbnail(const QString &url, const QPixmap &pixmap, const QPixmap &icon)
{
    m_thumb_mem.insert(url, pixmap);
    if (icon.isNull())
        m_thumb_icons.remove(url);
    else
        m_thumb_icons.insert(url, icon);
}

void QueueTable::_on_thumbnail_loaded(const QString &url, const QImage &image, const QImage &icon, bool from_disk)
{
    m_thumb_loading.remove(url);
    if (image.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.isNull())
        return;
    // A downloaded picture is already in the disk cache; the loader wrote it.
    _remember_thumbnail(url, pixmap, QPixmap::fromImage(icon));
    if (m_search_view && !from_disk)
        m_search_view->store_card_pixmap(url, pixmap);
    for (int row = 0; row < m_table->rowCount(); ++row)
    {
        QTableWidgetItem *cell = m_table->item(row, THUMBNAIL_COLUMN);
        if (cell && cell->data(Qt::UserRole).toString() == url)
            cell->setData(Qt::DecorationRole, _thumbnail_icon(url));
    }
}
} // namespace vorn
