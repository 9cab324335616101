/*
 * Queues phone messages and posts them one at a time from a worker thread. send() checks the
 * target, builds the request and adds it to the waiting list; run() picks the entry due first,
 * attempt() posts it without the lock, and settle() either puts it back with a later due time or
 * returns the call that tells its sender. The list and its counter sit in Shared behind one mutex,
 * and the worker holds its own reference to Shared. A stop ends the loop with whatever still
 * waits, and those senders are not called.
 */
#include "app/phone/https_phone_channel.h"

#include "platform/https_client.h"
#include "platform/logger.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <tuple>
#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.phone_channel");
    return logger;
}

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_ANSWER_BYTES = 256 * 1024;
// Messages beyond this wait nowhere: a phone that has been unreachable for hours needs no backlog.
constexpr std::size_t MAX_WAITING = 200;

struct Outcome
{
    bool delivered = false;
    // Read only when `delivered` is false; settle() still gives up once the attempts are used.
    bool worth_retrying = false;
    QString problem;
};
} // namespace

struct HttpsPhoneChannel::Shared
{
    struct Pending
    {
        PhoneRequest request;
        QString service;
        // Attempts finished so far; settle() raises it before comparing it with `attempts`, which
        // counts the first try too.
        int tried = 0;
        int attempts = 1;
        Clock::time_point due;
        // Breaks ties between equal due times; a retry keeps its number, so it stays ahead of
        // later messages due at the same moment.
        std::uint64_t order = 0;
        Done done;
    };

    // These three are set before the worker starts and not changed afterwards, so they are read
    // without the mutex.
    PhoneSendTimings timings;
    std::filesystem::path ca_bundle;
    QString telegram_origin;

    std::mutex mutex;
    std::condition_variable_any wake;
    std::vector<Pending> waiting;
    std::uint64_t next_order = 0;

    void run(const std::stop_token &stop);
    Outcome attempt(const Pending &message, const std::stop_token &stop) const;
    // Requeues a message worth another try; otherwise returns what tells its sender, to call unlocked.
    std::function<void()> settle(Pending message, const Outcome &outcome);
};

HttpsPhoneChannel::HttpsPhoneChannel(PhoneSendTimings timings, std::filesystem::path ca_bundle, QString telegram_origin)
    : m_shared(std::make_shared<Shared>()), m_worker(std::chrono::seconds(2))
{
    m_shared->timings = std::move(timings);
    m_shared->ca_bundle = std::move(ca_bundle);
    m_shared->telegram_origin = std::move(telegram_origin);
    m_worker.start("vorn-phone", [shared = m_shared](std::stop_token stop) { shared->run(stop); });
}

HttpsPhoneChannel::~HttpsPhoneChannel() { m_worker.stop_and_release(std::chrono::seconds(2)); }

void HttpsPhoneChannel::send(const PhoneTarget &target, const QString &title, const QString &body, int attempts,
                             Done done)
{
    if (const std::optional<QString> problem = phone_target_problem(target))
    {
        VLOG_WARNING(log(), "휴대폰 알림을 보낼 수 없습니다: {}", problem->toStdString());
        if (done)
            done(false, *problem);
        return;
    }
    Shared::Pending message;
    message.request = phone_request(target, title, body, m_shared->telegram_origin);
    message.service = phone_service_label(target.service);
    // Zero or less means the channel's own schedule: with the three default delays, 1 + 3 = 4
    // attempts.
    message.attempts = attempts > 0 ? attempts : 1 + static_cast<int>(m_shared->timings.retry_delays.size());
    message.due = Clock::now();
    message.done = std::move(done);
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->waiting.size() >= MAX_WAITING)
        {
            VLOG_WARNING(log(), "보내지 못한 휴대폰 알림이 너무 많아 새 알림을 버립니다: {}", title.toStdString());
            return;
        }
        message.order = m_shared->next_order++;
        m_shared->waiting.push_back(std::move(message));
    }
    m_shared->wake.notify_all();
}

void HttpsPhoneChannel::Shared::run(const std::stop_token &stop)
{
    std::unique_lock lock(mutex);
    while (!stop.stop_requested())
    {
        if (waiting.empty())
        {
            wake.wait(lock, stop, [this] { return !waiting.empty(); });
            continue;
        }
        const auto next = std::min_element(waiting.begin(), waiting.end(), [](const Pending &a, const Pending &b) {
            return std::tie(a.due, a.order) < std::tie(b.due, b.order);
        });
        if (next->due > Clock::now())
        {
            // A new message, due at once, ends the wait early.
            const std::size_t count = waiting.size();
            // Only this thread removes entries, so a changed size during the wait can only mean an
            // addition.
            wake.wait_until(lock, stop, next->due, [this, count] { return waiting.size() != count; });
            continue;
        }
        // Taken out before unlocking, because send() may grow the vector during the request and
        // invalidate the iterator.
        Pending message = std::move(*next);
        waiting.erase(next);
        lock.unlock();
        const Outcome outcome = attempt(message, stop);
        lock.lock();
        if (std::function<void()> tell = settle(std::move(message), outcome))
        {
            // The callback runs unlocked: one that calls send() would otherwise block on the mutex
            // this thread holds.
            lock.unlock();
            tell();
            lock.lock();
        }
    }
}

Outcome HttpsPhoneChannel::Shared::attempt(const Pending &message, const std::stop_token &stop) const
{
    https::Options options;
    options.ca_bundle = ca_bundle;
    options.timeout = timings.request_timeout;
    options.max_body_bytes = MAX_ANSWER_BYTES;
    options.max_redirects = 2;
    // Returning false after a stop cancels the request, so shutting down need not wait for the
    // time limit.
    options.progress = [&stop](std::uint64_t, std::uint64_t) { return !stop.stop_requested(); };
    try
    {
        const https::Response answer =
            https::post(message.request.url, {message.request.body, message.request.content_type}, options);
        if (answer.status >= 200 && answer.status < 300)
            return {true, false, {}};
        const bool busy = answer.status == 429 || answer.status >= 500;
        return {false, busy, QStringLiteral("서버 응답 HTTP %1").arg(answer.status)};
    }
    catch (const https::HttpsError &error)
    {
        // The error text may quote the URL, which holds the secret, so it is masked before it
        // reaches the log or the sender.
        return {false, true, mask_secret(QString::fromUtf8(error.what()), message.request.secret)};
    }
    catch (const std::exception &error)
    {
        return {false, false, mask_secret(QString::fromUtf8(error.what()), message.request.secret)};
    }
}

// Called with the mutex held.
std::function<void()> HttpsPhoneChannel::Shared::settle(Pending message, const Outcome &outcome)
{
    ++message.tried;
    const std::string service = message.service.toStdString();
    if (outcome.delivered)
    {
        VLOG_INFO(log(), "휴대폰 알림 전송 ({})", service);
        if (!message.done)
            return {};
        return [done = std::move(message.done)] { done(true, {}); };
    }
    const std::string problem = outcome.problem.toStdString();
    if (outcome.worth_retrying && message.tried < message.attempts)
    {
        // With the default delays, failures 1, 2 and 3 give steps 0, 1 and 2: 5 s, 30 s, 2 min. A
        // caller asking for more attempts gets the last delay again. With no delays, size() - 1
        // wraps to the largest value, but the step is then not used as an index and the delay is
        // 0.
        const std::size_t step =
            std::min<std::size_t>(static_cast<std::size_t>(message.tried) - 1, timings.retry_delays.size() - 1);
        const std::chrono::milliseconds delay =
            timings.retry_delays.empty() ? std::chrono::milliseconds(0) : timings.retry_delays[step];
        VLOG_WARNING(log(), "휴대폰 알림 전송 실패 ({}, {}/{}회): {} - {}ms 뒤 다시 보냅니다.", service, message.tried,
                     message.attempts, problem, delay.count());
        message.due = Clock::now() + delay;
        // A retry skips the MAX_WAITING check, so a message once accepted is not lost to a full
        // queue.
        waiting.push_back(std::move(message));
        return {};
    }
    VLOG_ERROR(log(), "휴대폰 알림을 보내지 못했습니다 ({}, {}회 시도): {}", service, message.tried, problem);
    if (!message.done)
        return {};
    return [done = std::move(message.done), problem = outcome.problem] { done(false, problem); };
}
} // namespace vorn
