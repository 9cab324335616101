/*
 * Names the calling thread, cutting the name to 63 bytes.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace vorn
{
void name_current_thread(const std::string &name) { pthread_setname_np(name.substr(0, 63).c_str()); }
} // namespace vorn
