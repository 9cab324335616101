#include "bootstrap/font_preload.h"

namespace vorn
{
std::unique_ptr<WorkerThread> preload_font_configuration() { return nullptr; }
} // namespace vorn
