#include "bootstrap/qt_runtime.h"

#include <cstdlib>

namespace vorn
{
void prepare_qt_runtime()
{
#if defined(__MINGW32__)
    // The C runtime's environment, the one Qt reads.
    if (std::getenv("QT_ENABLE_REGEXP_JIT") == nullptr)
        _putenv_s("QT_ENABLE_REGEXP_JIT", "0");
#endif
}
} // namespace vorn
