#include "platform/sleep_inhibitor.h"

#include <windows.h>

namespace vorn
{
namespace
{
// The execution state belongs to the calling thread (the interface thread, for hold and release alike)
// and ends with the thread, so with the process too.
class ExecutionStateInhibitor final : public SleepInhibitor
{
public:
    ~ExecutionStateInhibitor() override { release(); }

    bool hold(const std::string &) override
    {
        if (!m_held)
            m_held = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
        return m_held;
    }

    void release() override
    {
        if (!m_held)
            return;
        SetThreadExecutionState(ES_CONTINUOUS);
        m_held = false;
    }

private:
    bool m_held = false;
};
} // namespace

std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor() { return std::make_unique<ExecutionStateInhibitor>(); }
} // namespace vorn
