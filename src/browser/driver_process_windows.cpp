// How the driver's process tree is kept from outliving this program on Windows.
//
// The driver is created suspended and put into a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
// before it runs a single instruction; every browser process it starts joins the same job. Only this
// program holds the job's handle (not inheritable), so when this program ends in any way the system
// closes the handle and kills every process in the job. A normal stop, after the session's deletion,
// terminates the whole job at once (there is no polite signal to send first).
#include "browser/driver_process.h"

#include "browser/driver_output.h"

#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::webdriver
{
namespace
{

std::wstring widen(const std::string &text)
{
    if (text.empty())
    {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Quoting by the rules CommandLineToArgvW and the C runtime use to split a command line.
void append_quoted(std::wstring &command_line, const std::wstring &argument)
{
    if (!command_line.empty())
    {
        command_line.push_back(L' ');
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    {
        command_line.append(argument);
        return;
    }
    command_line.push_back(L'"');
    for (auto it = argument.begin();; ++it)
    {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\')
        {
            ++it;
            ++backslashes;
        }
        if (it == argument.end())
        {
            command_line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
        {
            command_line.append(backslashes * 2 + 1, L'\\');
        }
        else
        {
            command_line.append(backslashes, L'\\');
        }
        command_line.push_back(*it);
    }
    command_line.push_back(L'"');
}

std::runtime_error last_error(const char *what)
{
    return std::runtime_error(std::string(what) + " failed with error " + std::to_string(GetLastError()));
}
} // namespace

struct DriverProcess::Impl
{
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    HANDLE output_read = nullptr;
    DWORD process_id = 0;
    // The thread that collects the output, made by CreateThread rather than std::thread: stopping
    // needs its Win32 handle, which std::thread::native_handle() is only with MSVC's library.
    HANDLE reader = nullptr;

    DriverOutput output;

    std::mutex stop_mutex;
    bool stopped = false;

    void read_output()
    {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        {
            output.append(std::string_view(buffer, got));
        }
        output.close();
    }

    static DWORD WINAPI run_reader(LPVOID impl) noexcept
    {
        static_cast<Impl *>(impl)->read_output();
        return 0;
    }
};

DriverProcess::DriverProcess(const std::string &program, const std::vector<std::string> &arguments)
    : m_impl(std::make_unique<Impl>())
{
    const std::wstring program_path = widen(program);
    std::wstring command_line;
    append_quoted(command_line, program_path);
    for (const std::string &argument : arguments)
    {
        append_quoted(command_line, widen(argument));
    }

    m_impl->job = CreateJobObjectW(nullptr, nullptr);
    if (m_impl->job == nullptr)
    {
        throw last_error("CreateJobObject");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(m_impl->job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    {
        CloseHandle(m_impl->job);
        throw last_error("SetInformationJobObject");
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_write = nullptr;
    if (!CreatePipe(&m_impl->output_read, &output_write, &inheritable, 0))
    {
        CloseHandle(m_impl->job);
        throw last_error("CreatePipe");
    }
    SetHandleInformation(m_impl->output_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

    // Only the pipe and the null input are handed down, not every inheritable handle of this program.
    HANDLE handed_down[2] = {output_write, null_input};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> attribute_storage(attribute_size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_down, sizeof handed_down,
                              nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input;
    startup.StartupInfo.hStdOutput = output_write;
    startup.StartupInfo.hStdError = output_write;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    const DWORD create_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(output_write);
    CloseHandle(null_input);
    if (!created)
    {
        CloseHandle(m_impl->output_read);
        CloseHandle(m_impl->job);
        throw std::runtime_error("CreateProcess failed with error " + std::to_string(create_error));
    }
    if (!AssignProcessToJobObject(m_impl->job, info.hProcess))
    {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        CloseHandle(m_impl->output_read);
        CloseHandle(m_impl->job);
        throw last_error("AssignProcessToJobObject");
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    m_impl->process = info.hProcess;
    m_impl->process_id = info.dwProcessId;
    m_impl->reader = CreateThread(nullptr, 0, &Impl::run_reader, m_impl.get(), 0, nullptr);
    if (m_impl->reader == nullptr)
    {
        const std::runtime_error error = last_error("CreateThread");
        TerminateJobObject(m_impl->job, 1);
        CloseHandle(m_impl->process);
        CloseHandle(m_impl->output_read);
        CloseHandle(m_impl->job);
        throw error;
    }
}

DriverProcess::~DriverProcess() { stop(); }

bool DriverProcess::wait_for_output(const std::function<bool(const std::string &)> &ready,
                                    std::chrono::milliseconds timeout)
{
    return m_impl->output.wait_for(ready, timeout);
}

std::string DriverProcess::output() const { return m_impl->output.text(); }

void DriverProcess::stop(std::chrono::milliseconds grace)
{
    const std::lock_guard lock(m_impl->stop_mutex);
    if (m_impl->stopped)
    {
        return;
    }
    m_impl->stopped = true;
    // There is no SIGTERM to ask with here, and the session's deletion has already closed the
    // browser, so waiting out a grace period would only delay the stop.
    static_cast<void>(grace);
    TerminateJobObject(m_impl->job, 1);
    WaitForSingleObject(m_impl->process, INFINITE);
    // The browser's processes may still hold the pipe for a moment; the job kill closes them.
    CancelSynchronousIo(m_impl->reader);
    WaitForSingleObject(m_impl->reader, INFINITE);
    CloseHandle(m_impl->reader);
    CloseHandle(m_impl->output_read);
    CloseHandle(m_impl->process);
    CloseHandle(m_impl->job);
}

void DriverProcess::abort() noexcept
{
    const std::unique_lock lock(m_impl->stop_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_impl->stopped)
    {
        return;
    }
    TerminateJobObject(m_impl->job, 1);
}

long long DriverProcess::group_id() const noexcept { return m_impl->process_id; }
} // namespace vorn::webdriver
