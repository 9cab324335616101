#include "bootstrap/font_preload.h"

#include <fontconfig/fontconfig.h>

#include <chrono>

namespace vorn
{
std::unique_ptr<WorkerThread> preload_font_configuration()
{
    auto thread = std::make_unique<WorkerThread>(std::chrono::milliseconds::max());
    thread->start("vorn-fonts", [](std::stop_token) { FcInit(); });
    return thread;
}
} // namespace vorn
