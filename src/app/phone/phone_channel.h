#pragma once

#include "app/phone/phone_service.h"

#include <QString>

#include <functional>

namespace vorn
{
// The way a message reaches the seller's phone. send() returns at once: the message goes out later,
// tried `attempts` times at most, and `done` (if given) hears on the channel's own thread whether it
// arrived, with the reason in Korean when not. A message that cannot be sent is logged, never thrown.
class PhoneChannel
{
public:
    using Done = std::function<void(bool delivered, const QString &problem)>;

    PhoneChannel() = default;
    PhoneChannel(const PhoneChannel &) = delete;
    PhoneChannel &operator=(const PhoneChannel &) = delete;
    virtual ~PhoneChannel() = default;

    // Attempts left to the channel: its own retries with back-off.
    static constexpr int RETRYING = 0;

    virtual void send(const PhoneTarget &target, const QString &title, const QString &body, int attempts = RETRYING,
                      Done done = {}) = 0;
};
} // namespace vorn
