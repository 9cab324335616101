/*
 * Holds at most one IOKit power assertion against idle sleep. m_assertion is the whole state:
 * kIOPMNullAssertionID means nothing is held, and hold(), release() and the destructor go by it.
 */
#include "platform/sleep_inhibitor.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

namespace vorn
{
namespace
{
// The system drops an assertion whose process has ended.
class PowerAssertionInhibitor final : public SleepInhibitor
{
public:
    ~PowerAssertionInhibitor() override { release(); }

    bool hold(const std::string &reason) override
    {
        if (m_assertion != kIOPMNullAssertionID)
            return true;
        // Gives null when the reason is not valid UTF-8, for example.
        const CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, reason.c_str(), kCFStringEncodingUTF8);
        if (name == nullptr)
            return false;
        const IOReturn result = IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                                            kIOPMAssertionLevelOn, name, &m_assertion);
        // The name was created here, so it is released here whether or not the assertion was
        // granted.
        CFRelease(name);
        // Back to the null ID, so that release() has nothing to drop and a later hold() asks
        // again.
        if (result != kIOReturnSuccess)
            m_assertion = kIOPMNullAssertionID;
        return m_assertion != kIOPMNullAssertionID;
    }

    void release() override
    {
        if (m_assertion == kIOPMNullAssertionID)
            return;
        IOPMAssertionRelease(m_assertion);
        m_assertion = kIOPMNullAssertionID;
    }

private:
    IOPMAssertionID m_assertion = kIOPMNullAssertionID;
};
} // namespace

std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor() { return std::make_unique<PowerAssertionInhibitor>(); }
} // namespace vorn
