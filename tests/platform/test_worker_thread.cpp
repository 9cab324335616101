#include "platform/worker_thread.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <fstream>
#include <stdexcept>

using namespace std::chrono_literals;
using vorn::WorkerThread;

namespace
{
// What a job shares with the test by ownership, as the program's jobs share their link.
struct Shared
{
    std::atomic<bool> began{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> release{false};
};

void wait_until(const std::atomic<bool> &flag)
{
    while (!flag)
        std::this_thread::sleep_for(1ms);
}
} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void a_job_that_listens_is_stopped_and_joined_by_its_owner()
    {
        auto shared = std::make_shared<Shared>();
        {
            WorkerThread worker(5s);
            worker.start("vorn-test-listens", [shared](std::stop_token stop) {
                shared->began = true;
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
                shared->ended = true;
            });
            wait_until(shared->began);
            QVERIFY(worker.running());
            QVERIFY(!worker.wait(20ms));
        }
        // The owner's end asked the job to stop and waited for it.
        QVERIFY(shared->ended);
    }

    void a_job_that_outlives_its_owner_finishes_on_its_own()
    {
        auto shared = std::make_shared<Shared>();
        QElapsedTimer timer;
        {
            WorkerThread worker(100ms);
            worker.start("vorn-test-deaf", [shared](std::stop_token) {
                shared->began = true;
                wait_until(shared->release);
                shared->ended = true;
            });
            wait_until(shared->began);
            timer.start();
        }
        // The owner went after its limit, without aborting the process as a destroyed running thread
        // object would; the job goes on and ends by itself.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!shared->ended);
        shared->release = true;
        QTRY_VERIFY(shared->ended);
    }

    void one_job_at_a_time_and_a_new_one_after_it()
    {
        auto shared = std::make_shared<Shared>();
        WorkerThread worker(5s);
        QVERIFY(!worker.started());
        QVERIFY(worker.wait(0ms));
        worker.start("vorn-test-first", [shared](std::stop_token) { wait_until(shared->release); });
        QVERIFY_THROWS_EXCEPTION(std::logic_error, worker.start("vorn-test-second", [](std::stop_token) {}));
        shared->release = true;
        worker.wait();
        QVERIFY(!worker.running());

        std::atomic<int> runs{0};
        worker.start("vorn-test-second", [&runs](std::stop_token) { ++runs; });
        worker.wait();
        QCOMPARE(runs.load(), 1);
    }

    void a_job_that_throws_ends_without_ending_the_process()
    {
        WorkerThread worker(5s);
        worker.start("vorn-test-throws", [](std::stop_token) { throw std::runtime_error("page changed"); });
        QVERIFY(worker.wait(5s));
        QVERIFY(!worker.running());
    }

    void the_thread_carries_its_name()
    {
#ifndef __linux__
        QSKIP("reads the name from /proc");
#endif
        WorkerThread worker(5s);
        std::string seen;
        worker.start("vorn-detail-1001", [&seen](std::stop_token) {
            std::ifstream comm("/proc/thread-self/comm");
            std::getline(comm, seen);
        });
        worker.wait();
        // The system keeps 15 bytes of it.
        QCOMPARE(QString::fromStdString(seen), QStringLiteral("vorn-detail-100"));
    }
};

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "test_worker_thread.moc"
