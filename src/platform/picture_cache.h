#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

// The product pictures' disk cache and their download, as bytes: what they show is for the window.
//
// The cache holds one file per picture address, named by the SHA-1 of the address's UTF-8 bytes in
// lower-case hex plus ".png", whatever the format inside: readers decide the format from the content.
// There is no index and no size limit: a file read within a day's precision is marked used (its time
// of last writing moved to now), and the files not used for 30 days are removed at start.
namespace vorn
{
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
// when it is missing. A picture a reader holds open, which Windows will not replace, is waited for a
// moment. False when anything failed; the target is then as it was.
bool write_cache_file_atomically(const QString &path, const QByteArray &bytes);

// The bytes of a cache file; empty when it cannot be read or is larger than any answer the cache takes.
QByteArray read_cache_file(const QString &path);

// Marks a cache file just read as used, so that the start-up pruning keeps it; writes at most once a day
// per file.
void mark_cache_file_used(const QString &path);

// GET of a picture over HTTPS, verified against the CA bundle, following up to https::MAX_REDIRECTS
// redirects to other https addresses (a picture host often sends its pictures on to a CDN). Nothing for
// an address that is not https, for a redirect elsewhere, any transport or TLS failure, time-out, and for
// any status but 200. Blocks; call it off the interface thread.
std::optional<QByteArray> fetch_picture_bytes(const QString &url, const PictureFetchOptions &options = {});
} // namespace vorn
