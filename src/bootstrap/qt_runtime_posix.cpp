#include "bootstrap/qt_runtime.h"

namespace vorn
{
// Nothing to set: these systems run a thread's thread_local destructors before freeing its storage.
void prepare_qt_runtime() {}
} // namespace vorn
