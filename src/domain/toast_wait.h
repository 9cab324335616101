#pragma once

#include <string_view>

namespace vorn
{
// The waits, in seconds, that the site's refusal toasts ask for before the next try.
struct ToastWaits
{
    double default_wait = 9; // a toast about a category, or any other
    double short_wait = 15;  // a toast that says the quantity is exceeded ("초과")
    double long_wait = 200;  // a toast about the other party ("상대방의") or the connection ("인터넷")
};

// The wait a toast's text asks for; the first rule that matches wins, in the order above.
double wait_for_toast(std::string_view text, const ToastWaits &waits = {});
} // namespace vorn
