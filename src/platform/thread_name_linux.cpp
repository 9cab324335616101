#include "platform/thread_name.h"

#include <pthread.h>

namespace vorn
{
void name_current_thread(const std::string &name)
{
    // The kernel keeps 15 bytes and the terminating zero; a longer name is refused outright.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
} // namespace vorn
