#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace vorn
{
// Hands a call made on another thread over to the thread of `context`, or drops it once `context` is
// gone. (QFuture::then with a context does not guard against that in every Qt 6 release.) Made on the
// context's thread while the context is alive.
class ContextRelay final
{
public:
    explicit ContextRelay(QObject *context) : m_state(std::make_shared<State>())
    {
        m_state->context = context;
        // Runs on the context's thread as it is destroyed, and waits for a delivery in progress.
        m_state->watch = QObject::connect(context, &QObject::destroyed, [state = m_state] {
            const std::lock_guard lock(state->mutex);
            state->context = nullptr;
        });
    }

    void deliver(std::function<void()> call)
    {
        const std::lock_guard lock(m_state->mutex);
        if (!m_state->context)
            return;
        // A posted call to an object that is destroyed before it runs is discarded with the object.
        QMetaObject::invokeMethod(
            m_state->context,
            [state = m_state, call = std::move(call)] {
                QObject::disconnect(state->watch);
                call();
            },
            Qt::QueuedConnection);
    }

private:
    struct State
    {
        std::mutex mutex;
        QObject *context = nullptr;
        QMetaObject::Connection watch;
    };
    std::shared_ptr<State> m_state;
};
} // namespace vorn
