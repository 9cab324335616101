#include "bootstrap/font_preload.h"

namespace vorn
{
std::jthread preload_font_configuration() { return {}; }
} // namespace vorn
