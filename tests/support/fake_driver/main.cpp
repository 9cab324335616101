// A stand-in for chromedriver that runs on every system the program is built for: it prints the
// line chromedriver prints once it listens, starts children of its own (as chromedriver starts the
// browser) and then waits to be ended. Each process writes its id into a file, so a test can see
// which of them outlive what. Asked for its version, it answers as Chrome does, so that a copy named
// chrome.exe lets the program start on a Windows without Chrome (the installer's trial under Wine).
//
//   vorn_fake_driver --pid-dir=<folder> [--children=N] [--ignore-stop] [--name=<name>]
//   vorn_fake_driver --version          (VORN_FAKE_CHROME_VERSION, VORN_FAKE_CHROME_RUNS: see print_version)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace
{
long long own_id()
{
#if defined(_WIN32)
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

void start_child(const std::string &self, const std::string &pid_dir, int index)
{
    const std::string name = "--name=child-" + std::to_string(index);
    const std::string dir = "--pid-dir=" + pid_dir;
#if defined(_WIN32)
    std::wstring command = L"\"" + std::wstring(self.begin(), self.end()) + L"\" ";
    command += std::wstring(name.begin(), name.end()) + L" \"" + std::wstring(dir.begin(), dir.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    if (fork() == 0)
    {
        execl(self.c_str(), self.c_str(), name.c_str(), dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
#endif
}
// As Chrome answers, in the version VORN_FAKE_CHROME_VERSION names; each answer is counted as a line
// in the file VORN_FAKE_CHROME_RUNS names, so a test sees how often the "browser" ran.
int print_version()
{
    const char *version = std::getenv("VORN_FAKE_CHROME_VERSION");
    if (const char *runs = std::getenv("VORN_FAKE_CHROME_RUNS"))
        std::ofstream(runs, std::ios::app) << "run\n";
    std::printf("%s\n", version ? version : "Google Chrome 140.0.7339.80");
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    std::string pid_dir;
    std::string name = "driver";
    int children = 0;
    bool ignore_stop = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--pid-dir=", 0) == 0)
            pid_dir = argument.substr(10);
        else if (argument.rfind("--children=", 0) == 0)
            children = std::stoi(argument.substr(11));
        else if (argument.rfind("--name=", 0) == 0)
            name = argument.substr(7);
        else if (argument == "--ignore-stop")
            ignore_stop = true;
        else if (argument == "--version")
            return print_version();
    }
#if !defined(_WIN32)
    if (ignore_stop)
        std::signal(SIGTERM, SIG_IGN);
#else
    (void)ignore_stop; // Windows has no polite stop for a console program that has no console.
#endif
    if (!pid_dir.empty())
        std::ofstream(pid_dir + "/" + name + ".pid") << own_id() << "\n";
#if defined(_WIN32)
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring wide(path.data(), length);
    const std::string self(wide.begin(), wide.end()); // the build folder's path is ASCII
#else
    const std::string self = argv[0];
#endif
    for (int i = 0; i < children; ++i)
        start_child(self, pid_dir, i);
    if (name == "driver")
    {
        std::printf("Starting ChromeDriver 0.0.0 (fake) on port 0\n");
        std::printf("ChromeDriver was started successfully.\n");
        std::fflush(stdout);
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
