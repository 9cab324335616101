/*
 * Runs one job at a time on a std::thread, beside a state block that the owner and the thread both
 * hold by shared_ptr. start() makes a new block and a new stop source, the thread clears `running`
 * once the job is over, and wait() and running() look at that flag instead of the thread. This
 * gives the wait a limit, which std::thread::join() does not have, and keeps the block alive for a
 * thread that was detached.
 */
#include "platform/worker_thread.h"

#include "platform/logger.h"
#include "platform/thread_name.h"

#include <QString>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.infrastructure.worker_thread");
    return logger;
}
} // namespace

struct WorkerThread::State
{
    std::mutex mutex;
    std::condition_variable ended;
    bool running = true;
    std::string name;
};

WorkerThread::WorkerThread(std::chrono::milliseconds release_wait) : m_release_wait(release_wait) {}

WorkerThread::~WorkerThread() { stop_and_release(m_release_wait); }

void WorkerThread::start(std::string name, Job job)
{
    if (running())
        throw std::logic_error("worker " + m_state->name + " is still running");
    // An ended job still leaves a joinable thread, and assigning over one would terminate the
    // process.
    if (m_thread.joinable())
        m_thread.join();
    m_state = std::make_shared<State>();
    m_state->name = std::move(name);
    // A stop source stays stopped once asked, so a reused one would start the next job already
    // stopped.
    m_stop = std::stop_source();
    m_thread = std::thread([state = m_state, token = m_stop.get_token(), job = std::move(job)] {
        name_current_thread(state->name);
        // Qt's view of the thread carries the name too, for whatever asks QThread.
        QThread::currentThread()->setObjectName(QString::fromStdString(state->name));
        try
        {
            job(token);
        }
        catch (const std::exception &error)
        {
            VLOG_ERROR(log(), "Worker {} ended with an error: {}\n{}", state->name, error.what(),
                       describe_exception(error));
        }
        catch (...)
        {
            VLOG_ERROR(log(), "Worker {} ended with an error: {}\n{}", state->name, "unknown error",
                       describe_current_exception());
        }
        {
            // Changed under the mutex so that a waiter cannot miss the change between testing the
            // flag and going to sleep.
            const std::lock_guard lock(state->mutex);
            state->running = false;
        }
        state->ended.notify_all();
    });
}

void WorkerThread::request_stop() { m_stop.request_stop(); }

bool WorkerThread::wait(std::chrono::milliseconds limit)
{
    if (!m_state)
        return true;
    if (limit == std::chrono::milliseconds::max())
    {
        // The clock's time plus the largest span would overflow; this is a wait without a limit.
        wait();
        return true;
    }
    std::unique_lock lock(m_state->mutex);
    return m_state->ended.wait_for(lock, limit, [this] { return !m_state->running; });
}

void WorkerThread::wait()
{
    if (!m_state)
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [this] { return !m_state->running; });
}

bool WorkerThread::running() const
{
    if (!m_state)
        return false;
    const std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

bool WorkerThread::stop_and_release(std::chrono::milliseconds limit)
{
    if (!m_thread.joinable())
        return true;
    request_stop();
    if (wait(limit))
    {
        m_thread.join();
        return true;
    }
    VLOG_WARNING(log(), "Worker {} still running after {} ms; letting it finish on its own", m_state->name,
                 limit.count());
    // m_state is kept, so running() stays true and start() keeps throwing until the detached job
    // ends.
    m_thread.detach();
    return false;
}
} // namespace vorn
