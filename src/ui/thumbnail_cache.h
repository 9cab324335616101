#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

// Product pictures as the window shows them, and the thumbnail disk cache shared by the search cards and
// the queue table.
//
// The cache holds one file per picture address, named by the SHA-1 of the address's UTF-8 bytes in
// lower-case hex plus ".png", whatever the format inside: readers decide the format from the content.
// There is no index and no size limit: a file read within a day's precision is marked used (its time
// of last writing moved to now), and the files not used for 30 days are removed at start.
namespace vorn
{
// Side of a card picture, in pixels.
inline constexpr int CARD_PICTURE_SIZE = 180;
inline constexpr std::chrono::milliseconds PICTURE_FETCH_TIMEOUT{12000};

struct PictureFetchOptions
{
    std::chrono::milliseconds timeout = PICTURE_FETCH_TIMEOUT; // for connecting and for each read
    std::filesystem::path ca_bundle;                           // empty: the bundle shipped with the program
    // Asked while the body arrives; returning false abandons the download (nothing is returned).
    std::function<bool()> keep_going;
};

// "<sha1 hex of the URL's UTF-8>.png" in THUMBNAIL_CACHE_DIR, or in `cache_dir` when given.
QString thumbnail_cache_file(const QString &url);
QString thumbnail_cache_file(const QString &url, const QString &cache_dir);

// Writes the whole file through a temporary file in the same folder renamed over the target, so a reader
// (another thread, another writer of the same address) never sees part of a picture. Creates the folder
// when it is missing. False when anything failed; the target is then as it was.
bool write_cache_file_atomically(const QString &path, const QByteArray &bytes);

// Marks a cache file just read as used, so that the start-up pruning keeps it; writes at most once a day
// per file.
void mark_cache_file_used(const QString &path);

// The card form of a picture: the centred square of side min(width, height) scaled smoothly to
// CARD_PICTURE_SIZE on each side. A null picture stays null. card_image is the same for threads other
// than the interface thread, where QPixmap must not be used.
QPixmap card_pixmap(const QPixmap &source);
QImage card_image(const QImage &source);

// GET of a picture over HTTPS, verified against the CA bundle, following up to https::MAX_REDIRECTS
// redirects to other https addresses (a picture host often sends its pictures on to a CDN). Nothing for
// an address that is not https, for a redirect elsewhere, any transport or TLS failure, time-out, and for
// any status but 200. Blocks; call it off the interface thread.
std::optional<QByteArray> fetch_picture_bytes(const QString &url, const PictureFetchOptions &options = {});
} // namespace vorn
