#include "platform/picture_loader.h"

#include "platform/app_paths.h"
#include "platform/logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.platform.picture_loader");
}

QThreadPool *picture_download_pool()
{
    static QPointer<QThreadPool> pool;
    if (!pool)
    {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("vorn-picture-downloads"));
        pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }
    return pool;
}

// What the loader and its loads on the pool share: a load starts only while the loader is open, and the
// loader's close waits until no load of its own runs.
struct PictureLoader::State
{
    Prepare prepare;
    Deliver deliver;
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    bool enter()
    {
        const std::lock_guard lock(mutex);
        if (closed)
            return false;
        ++running;
        return true;
    }

    void leave()
    {
        const std::lock_guard lock(mutex);
        --running;
        idle.notify_all();
    }

    LoadedPicture load(const QString &url, const Options &options);
};

LoadedPicture PictureLoader::State::load(const QString &url, const Options &options)
{
    const QString cache_file =
        options.cache_dir.isEmpty() ? thumbnail_cache_file(url) : thumbnail_cache_file(url, options.cache_dir);
    if (QFile::exists(cache_file))
    {
        const QByteArray cached = read_cache_file(cache_file);
        const PreparedPicture picture = cached.isEmpty() ? PreparedPicture{} : prepare(cached);
        if (!picture.image.isNull() || !options.fetch_over_unreadable_cache)
        {
            if (!cached.isEmpty())
                mark_cache_file_used(cache_file);
            return {url, picture.image, picture.icon, true};
        }
    }
    PictureFetchOptions fetch = options.fetch;
    fetch.keep_going = [this, outer = options.fetch.keep_going] { return !closed && (!outer || outer()); };
    const std::optional<QByteArray> bytes = fetch_picture_bytes(url, fetch);
    if (!bytes || closed)
        return {url, {}, {}, false};
    const PreparedPicture picture = prepare(*bytes);
    // Written here rather than on the interface thread, and only a picture: an error page is no picture.
    if (!picture.image.isNull() && !write_cache_file_atomically(cache_file, *bytes))
        VLOG_DEBUG(log, "Picture not written to the cache: {}", cache_file.toStdString());
    return {url, picture.image, picture.icon, false};
}

PictureLoader::PictureLoader(Options options, Prepare prepare, Deliver deliver)
    : m_options(std::move(options)), m_state(std::make_shared<State>())
{
    m_state->prepare = std::move(prepare);
    m_state->deliver = std::move(deliver);
}

PictureLoader::~PictureLoader() { close(); }

void PictureLoader::set_fetch_options(PictureFetchOptions fetch) { m_options.fetch = std::move(fetch); }

void PictureLoader::load(const QString &url)
{
    picture_download_pool()->start([state = m_state, url, options = m_options] {
        if (!state->enter())
            return;
        const struct Leave
        {
            State &state;
            ~Leave() { state.leave(); }
        } leave{*state};
        LoadedPicture loaded{url, {}, {}, false};
        try
        {
            loaded = state->load(url, options);
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log, "Picture could not be loaded: {}: {}", url.toStdString(), error.what());
        }
        if (!state->closed)
            state->deliver(std::move(loaded));
    });
}

void PictureLoader::close()
{
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}
} // namespace vorn
