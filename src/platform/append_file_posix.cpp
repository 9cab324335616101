#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorn
{
int open_for_append(const std::filesystem::path &path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

void close_descriptor(int descriptor) { ::close(descriptor); }
} // namespace vorn
