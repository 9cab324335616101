#pragma once

#include "platform/picture_loader.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>

namespace vorn
{
// The queue table's thumbnails through the program's picture loader: the disk cache file of the address
// or, when none decodes, a download over HTTPS; the picture decoded and scaled for a table cell off the
// interface thread, and handed back through `finished` on the object's own thread.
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
    PictureLoader m_loader;
};
} // namespace vorn
