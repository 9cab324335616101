#pragma once

#include "app/phone/phone_channel.h"
#include "platform/worker_thread.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace vorn
{
struct PhoneSendTimings
{
    // The waits before each retry of a message that failed; their count is the number of retries.
    std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(5), std::chrono::seconds(30),
                                                        std::chrono::minutes(2)};
    // The HTTPS client's time limit for each request.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(15)};
};

// Sends through the program's HTTPS client, one message at a time on a thread of its own, in the
// order given; a message that failed waits its back-off without holding the later ones up. A 2xx
// answer is delivered; a time-out, a refused connection, 429 or a 5xx is tried again; any other
// answer (a wrong token, a deleted webhook) is given up at once, since trying again cannot help.
// Every log line has the target's secret masked.
class HttpsPhoneChannel final : public PhoneChannel
{
public:
    // `ca_bundle` empty: the program's own. `telegram_origin`: where the Bot API answers.
    explicit HttpsPhoneChannel(PhoneSendTimings timings = {}, std::filesystem::path ca_bundle = {},
                               QString telegram_origin = QString::fromLatin1(TELEGRAM_API_ORIGIN));
    // Drops what is still waiting; a request in flight is cancelled.
    ~HttpsPhoneChannel() override;

    void send(const PhoneTarget &target, const QString &title, const QString &body, int attempts = RETRYING,
              Done done = {}) override;

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    WorkerThread m_worker;
};
} // namespace vorn
