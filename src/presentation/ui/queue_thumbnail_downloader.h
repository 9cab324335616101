#pragma once

#include "presentation/ui/thumbnail_cache.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

namespace vorn
{
// Downloads queue thumbnails on threads of its own. Each download fetches the picture over HTTPS,
// decodes it and writes it to the thumbnail disk cache as PNG, all off the interface thread; the
// decoded picture then comes back through `finished` on the object's own thread.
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
    explicit QueueThumbnailDownloader(PictureFetchOptions options = {}, QObject *parent = nullptr);
    ~QueueThumbnailDownloader() override;

    // Starts one download. Only https addresses are fetched; any other gives a null picture at once.
    void start(const QString &url);

    // Replaces the options of downloads started from now on.
    void set_options(PictureFetchOptions options);

signals:
    // A null image: no picture (transport error, status other than 200, or bytes that do not decode).
    void finished(const QString &url, const QImage &image);

private:
    PictureFetchOptions m_options;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QThreadPool m_pool;
};
} // namespace vorn
