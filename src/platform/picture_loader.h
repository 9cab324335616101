#pragma once

#include "platform/picture_cache.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QThreadPool;

namespace vorn
{
// The pool that pictures load on: the program's own, not Qt's global pool, because the raster paint
// engine hands parts of large fills to the global pool and waits for them, so downloads blocked on a
// slow server there would freeze painting. It lives as long as the application.
QThreadPool *picture_download_pool();

// A picture in the forms its user asked for; a null image when the bytes were no picture.
struct PreparedPicture
{
    QImage image;
    QImage icon; // a second form, when the user makes one
};

struct LoadedPicture
{
    QString url;
    QImage image;
    QImage icon;
    bool from_disk = false; // read from the disk cache rather than downloaded
};

// Loads pictures by address on picture_download_pool(): the disk cache file of the address when there is
// one, else a download over HTTPS whose answer, when it makes a picture, goes into the cache as it was
// sent. What the bytes become (decoded, scaled) is the user's `prepare`, run on the pool too, so that no
// decoding holds the interface thread; each finished load goes to `deliver`, also on the pool.
//
// Closing (or destroying) the loader drops its loads not yet started, abandons its transfers at their
// next progress report (well within a second) and waits for its loads under way; nothing is delivered
// after it.
class PictureLoader final
{
public:
    using Prepare = std::function<PreparedPicture(const QByteArray &bytes)>;
    using Deliver = std::function<void(LoadedPicture loaded)>;

    struct Options
    {
        PictureFetchOptions fetch;
        QString cache_dir; // empty: THUMBNAIL_CACHE_DIR at each load
        // A cache file whose bytes make no picture: downloaded again (true), or taken as no picture.
        bool fetch_over_unreadable_cache = true;
        // Loads of this loader under way at once, the others waiting their turn; 0: as many as the pool runs.
        int max_parallel = 0;
    };

    PictureLoader(Options options, Prepare prepare, Deliver deliver);
    ~PictureLoader();
    PictureLoader(const PictureLoader &) = delete;
    PictureLoader &operator=(const PictureLoader &) = delete;

    // Starts one load. Only https addresses are downloaded.
    void load(const QString &url);
    // Replaces the download options of loads started from now on.
    void set_fetch_options(PictureFetchOptions fetch);
    void close();

private:
    struct State;

    Options m_options;
    std::shared_ptr<State> m_state;
};
} // namespace vorn
