#include "ui/queue_thumbnail_downloader.h"

#include "platform/logger.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMetaObject>
#include <QRunnable>

#include <optional>
#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.queue_thumbnail_downloader");

// Enough for a few downloads at once without crowding the search view's picture loads.
constexpr int MAX_PARALLEL_DOWNLOADS = 4;

bool is_https_address(const QString &url) { return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive); }

std::optional<QByteArray> fetch(const QString &url, PictureFetchOptions options,
                                const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    options.timeout = QueueThumbnailDownloader::DOWNLOAD_TIMEOUT;
    options.keep_going = [cancelled] { return !cancelled->load(); };
    std::optional<QByteArray> bytes = fetch_picture_bytes(url, options);
    if (!bytes)
        VLOG_DEBUG(log, "No thumbnail from {}", url.toStdString());
    return bytes;
}

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

QImage read_cache_file(const QString &path)
{
    QImageReader reader(path);
    // The cache holds pictures as the server sent them under a ".png" name; the bytes decide.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

void save_to_disk_cache(const QString &cache_file, const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.save(&buffer, "PNG") && !png.isEmpty())
        write_cache_file_atomically(cache_file, png);
}
} // namespace

QueueThumbnailDownloader::QueueThumbnailDownloader(int icon_side, PictureFetchOptions options, QObject *parent)
    : QObject(parent), m_icon_side(icon_side), m_options(std::move(options)),
      m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    m_pool.setMaxThreadCount(MAX_PARALLEL_DOWNLOADS);
}

QueueThumbnailDownloader::~QueueThumbnailDownloader()
{
    m_cancelled->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

void QueueThumbnailDownloader::set_options(PictureFetchOptions options) { m_options = std::move(options); }

void QueueThumbnailDownloader::start(const QString &url)
{
    m_pool.start([this, url, side = m_icon_side, options = m_options, cancelled = m_cancelled] {
        const QString cache_file = thumbnail_cache_file(url);
        QImage image = read_cache_file(cache_file);
        const bool from_disk = !image.isNull();
        if (from_disk)
            mark_cache_file_used(cache_file);
        if (!from_disk && is_https_address(url))
        {
            if (const std::optional<QByteArray> bytes = fetch(url, options, cancelled); bytes && !cancelled->load())
            {
                image = decode(*bytes);
                // Written here rather than on the interface thread: encoding a large picture takes a while.
                if (!image.isNull())
                    save_to_disk_cache(cache_file, image);
            }
        }
        const QImage icon =
            image.isNull() ? QImage() : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The destructor waits for this task, so the object is still alive when the result is posted.
        QMetaObject::invokeMethod(
            this, [this, url, image, icon, from_disk] { emit finished(url, image, icon, from_disk); },
            Qt::QueuedConnection);
    });
}
} // namespace vorn
