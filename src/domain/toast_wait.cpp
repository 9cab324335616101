#include "domain/toast_wait.h"

namespace vorn
{
double wait_for_toast(std::string_view text, const ToastWaits &waits)
{
    const auto says = [text](std::string_view word) { return text.find(word) != std::string_view::npos; };
    if (says("카테고리"))
        return waits.default_wait;
    if (says("초과"))
        return waits.short_wait;
    if (says("상대방의") || says("인터넷"))
        return waits.long_wait;
    return waits.default_wait;
}
} // namespace vorn
