#include "support/test_support.h"

#include "infrastructure/app_paths.h"

#include <QDir>

namespace vorn::test
{
QString test_home() { return QDir::homePath(); }

void wipe_data_folder() { QDir(paths::APP_ROOT()).removeRecursively(); }
} // namespace vorn::test
