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
#include <deque>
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

// What the loader and its loads on the pool share. A load starts only while the loader is open; loads
// beyond the loader's share of the pool wait here, and each of its tasks on the pool takes the next one
// when it is done; the loader's close waits until no load of its own runs.
struct PictureLoader::State
{
    struct Job
    {
        QString url;
        Options options;
    };

    Prepare prepare;
    Deliver deliver;
    int max_parallel = 0;
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> waiting;
    int tasks = 0;   // on the pool, started or not
    int running = 0; // loads under way

    static void work(const std::shared_ptr<State> &state, Job job);
    void run(const Job &job);
    LoadedPicture load(const QString &url, const Options &options);
};

void PictureLoader::State::work(const std::shared_ptr<State> &state, Job job)
{
    for (;;)
    {
        {
            const std::lock_guard lock(state->mutex);
            if (state->closed)
            {
                --state->tasks;
                return;
            }
            ++state->running;
        }
        state->run(job);
        const std::lock_guard lock(state->mutex);
        --state->running;
        state->idle.notify_all();
        if (state->closed || state->waiting.empty())
        {
            --state->tasks;
            return;
        }
        job = std::move(state->waiting.front());
        state->waiting.pop_front();
    }
}

void PictureLoader::State::run(const Job &job)
{
    LoadedPicture loaded{job.url, {}, {}, false};
    try
    {
        loaded = load(job.url, job.options);
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log, "Picture could not be loaded: {}: {}", job.url.toStdString(), error.what());
    }
    if (closed)
        return;
    try
    {
        deliver(std::move(loaded));
    }
    catch (const std::exception &error)
    {
        VLOG_WARNING(log, "Picture not handed on: {}: {}", job.url.toStdString(), error.what());
    }
}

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
    m_state->max_parallel = m_options.max_parallel;
}

PictureLoader::~PictureLoader() { close(); }

void PictureLoader::set_fetch_options(PictureFetchOptions fetch) { m_options.fetch = std::move(fetch); }

void PictureLoader::load(const QString &url)
{
    State::Job job{url, m_options};
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        if (m_state->max_parallel > 0 && m_state->tasks >= m_state->max_parallel)
        {
            m_state->waiting.push_back(std::move(job));
            return;
        }
        ++m_state->tasks;
    }
    picture_download_pool()->start(
        [state = m_state, job = std::move(job)]() mutable { State::work(state, std::move(job)); });
}

void PictureLoader::close()
{
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->waiting.clear();
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}
} // namespace vorn
