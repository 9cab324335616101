#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace vorn
{
// The one background job of an owner (a detail fetch, the update check): started on a thread of its
// own, asked to stop through its stop token, and waited for with a limit. A job still running when
// its owner goes away is let go rather than waited for without end: its thread finishes on its own and
// frees itself. Such a job must therefore hold nothing of its owner but state it shares by ownership
// (shared_ptr), which is how every job here is written.
class WorkerThread final
{
public:
    using Job = std::function<void(std::stop_token)>;

    // `release_wait`: how long destruction waits for a running job before letting it go;
    // std::chrono::milliseconds::max() waits for its end, for a job that uses its owner.
    explicit WorkerThread(std::chrono::milliseconds release_wait);
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts the job. A previous job must have ended: std::logic_error otherwise. A job that throws
    // ends with a log line, never with the process.
    void start(std::string name, Job job);
    void request_stop();
    // Whether no job runs by the time the limit passes (true when none was started); max() waits
    // without a limit.
    bool wait(std::chrono::milliseconds limit);
    // Until no job runs, however long that takes.
    void wait();
    bool started() const { return m_state != nullptr; }
    bool running() const;
    // Asks the job to stop and waits up to the limit; a job still running after it is let go.
    // Returns whether the job had ended.
    bool stop_and_release(std::chrono::milliseconds limit);

private:
    struct State;

    std::chrono::milliseconds m_release_wait;
    std::shared_ptr<State> m_state;
    std::stop_source m_stop;
    std::thread m_thread;
};
} // namespace vorn
