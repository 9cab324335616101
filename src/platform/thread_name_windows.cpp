/*
 * Looks up SetThreadDescription at run time, converts the name from UTF-8 to UTF-16 and applies it
 * to the calling thread. A failed step leaves the thread without the new name.
 */
#include "platform/thread_name.h"

#include <windows.h>

namespace vorn
{
void name_current_thread(const std::string &name)
{
    // SetThreadDescription exists from Windows 10 1607 on; older systems go without names.
    using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set_description =
        reinterpret_cast<SetDescription>(reinterpret_cast<void *>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description == nullptr)
        return;
    // The length -1 makes the count include the terminating zero, so "abc" gives 4; 0 means
    // failure.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
    set_description(GetCurrentThread(), wide.c_str());
}
} // namespace vorn
