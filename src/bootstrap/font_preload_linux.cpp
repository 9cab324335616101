#include "bootstrap/font_preload.h"

#include "platform/thread_name.h"

#include <fontconfig/fontconfig.h>

namespace vorn
{
std::jthread preload_font_configuration()
{
    return std::jthread([] {
        name_current_thread("vorn-fonts");
        FcInit();
    });
}
} // namespace vorn
