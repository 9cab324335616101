#pragma once

namespace vorn
{
// Makes SIGTERM, SIGINT and SIGHUP end the Qt event loop as closing the window does, so that the
// controller's shutdown still stops the macro, writes the queue and quits the browser (a session
// logging out, a service manager stopping the program). Call once, after the Qt application exists.
// Does nothing on systems without these signals.
void quit_on_termination_signals();
} // namespace vorn
