#pragma once

#include "ui/thumbnail_cache.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

namespace vorn
{
// Loads queue thumbnails on threads of its own. Each load decodes the disk cache file of the address or,
// when there is none that decodes, fetches the picture over HTTPS, decodes it and writes it to the disk
// cache as PNG; it also scales the picture for a table cell. All of that happens off the interface
// thread; the pictures then come back through `finished` on the object's own thread.
//
// Destroying the downloader cancels the downloads under way and waits for them; a cancelled
// download ends at the transfer's next progress report, well within a second.
class QueueThumbnailDownloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueThumbnailDownloader)

public:
    static constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{10000};

    // `options` carries the CA bundle; the time-out is DOWNLOAD_TIMEOUT and the cancellation the
    // downloader's own.
    explicit QueueThumbnailDownloader(int icon_side, PictureFetchOptions options = {}, QObject *parent = nullptr);
    ~QueueThumbnailDownloader() override;

    // Starts one load. Only https addresses are fetched.
    void start(const QString &url);

    // Replaces the options of downloads started from now on.
    void set_options(PictureFetchOptions options);

signals:
    // `image` as decoded and `icon` scaled to fit icon_side() on each side; both null when there is no
    // picture (transport error, status other than 200, bytes that do not decode). `from_disk` tells a
    // picture read from the disk cache from a downloaded one.
    void finished(const QString &url, const QImage &image, const QImage &icon, bool from_disk);

private:
    const int m_icon_side;
    PictureFetchOptions m_options;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QThreadPool m_pool;
};
} // namespace vorn
