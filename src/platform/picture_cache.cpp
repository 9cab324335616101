#include "platform/picture_cache.h"

#include "platform/app_paths.h"
#include "platform/https_client.h"
#include "platform/logger.h"
#include "platform/save_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.platform.picture_cache");

constexpr long HTTP_OK = 200;
// How long a picture that a reader holds open is waited for before its new version is given up.
constexpr std::chrono::milliseconds CACHE_REPLACE_PATIENCE{1000};
constexpr std::chrono::milliseconds CACHE_REPLACE_PAUSE{1};

// Cache files are written from answers of at most this size; anything larger is not one of ours.
constexpr qint64 MAX_CACHE_FILE_BYTES = qint64{32} * 1024 * 1024;

bool is_https_address(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !parsed.host().isEmpty();
}
} // namespace

QString thumbnail_cache_file(const QString &url) { return thumbnail_cache_file(url, paths::THUMBNAIL_CACHE_DIR()); }

QString thumbnail_cache_file(const QString &url, const QString &cache_dir)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(cache_dir).filePath(QString::fromLatin1(digest) + QStringLiteral(".png"));
}

bool write_cache_file_atomically(const QString &path, const QByteArray &bytes)
{
    // Windows refuses to replace a file that another thread or process holds open without delete
    // sharing, as Qt opens every file: the search view and the queue table read these pictures while
    // the downloads write them. Such a reader lets go within moments, so the write is tried again for a
    // short while; where no picture stands yet, nothing holds it and a failure is final.
    const auto give_up = std::chrono::steady_clock::now() + CACHE_REPLACE_PATIENCE;
    for (;;)
    {
        const std::optional<QString> error = save_file(path, bytes);
        if (!error)
            return true;
        if (!QFileInfo(path).isFile() || std::chrono::steady_clock::now() >= give_up)
        {
            VLOG_DEBUG(log, "Picture cache file not written: {}: {}", QDir::toNativeSeparators(path).toStdString(),
                       error->toStdString());
            return false;
        }
        std::this_thread::sleep_for(CACHE_REPLACE_PAUSE);
    }
}

QByteArray read_cache_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_CACHE_FILE_BYTES)
        return {};
    return file.readAll();
}

void mark_cache_file_used(const QString &path)
{
    QFile file(path);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (file.fileTime(QFileDevice::FileModificationTime).secsTo(now) < 24 * 60 * 60)
        return;
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        file.setFileTime(now, QFileDevice::FileModificationTime);
}

std::optional<QByteArray> fetch_picture_bytes(const QString &url, const PictureFetchOptions &options)
{
    if (!is_https_address(url))
    {
        VLOG_DEBUG(log, "Picture address is not https, not fetched: {}", url.toStdString());
        return std::nullopt;
    }
    https::Options request;
    request.timeout = options.timeout;
    request.ca_bundle = options.ca_bundle;
    if (options.keep_going)
        request.progress = [keep_going = options.keep_going](std::uint64_t, std::uint64_t) { return keep_going(); };
    try
    {
        const https::Response response = https::get(url.toStdString(), request);
        if (response.status != HTTP_OK)
        {
            VLOG_DEBUG(log, "Picture answered with status {}: {}", response.status, url.toStdString());
            return std::nullopt;
        }
        return QByteArray(response.body.data(), static_cast<qsizetype>(response.body.size()));
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Picture download failed: {}: {}", url.toStdString(), error.what());
        return std::nullopt;
    }
}
} // namespace vorn
