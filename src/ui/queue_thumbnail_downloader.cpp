#include "ui/queue_thumbnail_downloader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMetaObject>

#include <utility>

namespace vorn
{
namespace
{
// Enough for a few downloads at once without crowding the search view's picture loads.
constexpr int MAX_PARALLEL_DOWNLOADS = 4;

PictureFetchOptions with_own_timeout(PictureFetchOptions options)
{
    options.timeout = QueueThumbnailDownloader::DOWNLOAD_TIMEOUT;
    return options;
}

// The picture as decoded and scaled for a cell; the bytes decide the format, whatever the cache file's name.
PreparedPicture decode(const QByteArray &bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    PreparedPicture picture{reader.read(), {}};
    if (!picture.image.isNull())
        picture.icon = picture.image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}
} // namespace

QueueThumbnailDownloader::QueueThumbnailDownloader(int icon_side, PictureFetchOptions options, QObject *parent)
    : QObject(parent),
      m_loader(
          PictureLoader::Options{with_own_timeout(std::move(options)), {}, true, MAX_PARALLEL_DOWNLOADS},
          [icon_side](const QByteArray &bytes) { return decode(bytes, icon_side); },
          [this](LoadedPicture loaded) {
              // The loader waits for this load before the object goes, so it is alive when this is
              // posted.
              QMetaObject::invokeMethod(
                  this,
                  [this, loaded = std::move(loaded)] {
                      emit finished(loaded.url, loaded.image, loaded.icon, loaded.from_disk);
                  },
                  Qt::QueuedConnection);
          })
{}

QueueThumbnailDownloader::~QueueThumbnailDownloader() { m_loader.close(); }

void QueueThumbnailDownloader::set_options(PictureFetchOptions options)
{
    m_loader.set_fetch_options(with_own_timeout(std::move(options)));
}

void QueueThumbnailDownloader::start(const QString &url) { m_loader.load(url); }
} // namespace vorn
