#include "platform/picture_cache.h"

#include "platform/app_paths.h"
#include "platform/https_client.h"
#include "platform/logger.h"
#include "platform/save_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <exception>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.platform.picture_cache");

constexpr long HTTP_OK = 200;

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

bool write_cache_file_atomically(const QString &path, const QByteArray &bytes) { return !save_file(path, bytes); }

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
