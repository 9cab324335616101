#pragma once

#include "platform/worker_thread.h"

#include <memory>

namespace vorn
{
// Starts loading the system's font configuration on a thread of its own, to be called first thing at
// start-up. Qt loads it on the interface thread when the window measures its first text (fontconfig
// reads some forty configuration files and its caches: 6-8 ms), after the application and the
// objects before the window have been built; begun at once, it is ready by then. fontconfig installs
// whichever load finishes first and drops the other, so a preload that is late costs a core's work,
// never a wait. The returned thread waits for the load when destroyed; there is none where Qt does not
// use fontconfig (Windows, macOS).
std::unique_ptr<WorkerThread> preload_font_configuration();
} // namespace vorn
