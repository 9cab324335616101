// How the driver's process tree is kept from outliving this program on POSIX systems.
//
// This program forks a small keeper process, which becomes the leader of a new process group and in
// turn forks and executes the driver; the driver and every browser process it starts inherit that
// group. The keeper holds the read end of a "lifeline" pipe whose only write end stays in this program
// (close-on-exec, and the keeper closes every other inherited descriptor), so:
//   - when this program ends in any way, SIGKILL included, the kernel closes the write end, the
//     keeper's read() returns 0 and it kills the whole group with SIGKILL;
//   - when the driver exits or dies, the keeper kills the rest of the group (orphaned browser
//     processes) the same way;
//   - on Linux the driver also has PR_SET_PDEATHSIG tied to the keeper, and the keeper is a child
//     subreaper, so orphaned browser processes stay its children until they are killed. The death
//     signal is set in a child of the single-threaded keeper on purpose: it fires when the *thread*
//     that forked ends, and the threads of this program that start a browser are short-lived workers.
// A normal stop sends SIGTERM to the group (the keeper ignores it and waits for the driver to go),
// waits up to the grace period, cuts the lifeline, then SIGKILLs the group while the keeper's pid is
// still held by its unreaped zombie, so the group id cannot have been reused, and reaps the keeper.
// macOS works the same way without the death signal and the subreaper: the lifeline and the group
// kill cover it.
// Between fork() and exec() the children use only async-signal-safe calls, since this program is
// multithreaded; everything they need is prepared before the fork.
#include "browser/driver_process.h"

#include "browser/driver_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char **environ;

namespace vorn::webdriver
{
namespace
{
constexpr int KEEPER_LIFELINE_FD = 3;
constexpr int KEEPER_POLL_MS = 200;

void write_text(int fd, const char *text) noexcept
{
    const std::size_t length = std::strlen(text);
    while (::write(fd, text, length) < 0 && errno == EINTR)
    {}
}

void close_from(int lowest) noexcept
{
#if defined(__linux__) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0)
    {
        return;
    }
#endif
    for (int fd = lowest; fd < 4096; ++fd)
    {
        ::close(fd);
    }
}

void set_disposition(int signal_number, void (*handler)(int)) noexcept
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void unblock_all_signals() noexcept
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Browser helpers that leave the group (Chrome's crash handler starts itself in a session of its own)
// were re-parented to the keeper as subreaper, so they are found among its children.
void kill_children() noexcept
{
#ifdef __linux__
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    char buffer[8192];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR)
    {}
    ::close(fd);
    pid_t pid = 0;
    for (ssize_t i = 0; i < got; ++i)
    {
        if (buffer[i] >= '0' && buffer[i] <= '9')
        {
            pid = pid * 10 + (buffer[i] - '0');
        }
        else
        {
            if (pid > 0)
            {
                ::kill(pid, SIGKILL);
            }
            pid = 0;
        }
    }
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
    }
#endif
}

[[noreturn]] void run_driver(const char *program, char *const argv[], pid_t keeper) noexcept
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != keeper)
    {
        ::_exit(127);
    }
    ::close(KEEPER_LIFELINE_FD);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT})
    {
        set_disposition(signal_number, SIG_DFL);
    }
    unblock_all_signals();
    ::execve(program, argv, environ);
    write_text(STDERR_FILENO, "the driver program could not be executed\n");
    ::_exit(127);
}

[[noreturn]] void run_keeper(const char *program, char *const argv[], int lifeline_read, int output_write) noexcept
{
    ::setpgid(0, 0);
    const int lifeline = ::fcntl(lifeline_read, F_DUPFD, 10);
    const int output = ::fcntl(output_write, F_DUPFD, 10);
    const int null_input = ::open("/dev/null", O_RDONLY);
    if (lifeline < 0 || output < 0 || null_input < 0)
    {
        ::kill(0, SIGKILL);
        ::_exit(127);
    }
    ::dup2(null_input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::dup2(lifeline, KEEPER_LIFELINE_FD);
    close_from(KEEPER_LIFELINE_FD + 1);

    set_disposition(SIGTERM, SIG_IGN);
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGHUP, SIG_IGN);
    set_disposition(SIGPIPE, SIG_IGN);
    set_disposition(SIGCHLD, SIG_DFL);
    unblock_all_signals();
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "vorn-keeper");
#endif

    const pid_t keeper = ::getpid();
    const pid_t driver = ::fork();
    if (driver == 0)
    {
        run_driver(program, argv, keeper);
    }
    if (driver > 0)
    {
        for (;;)
        {
            pollfd lifeline_poll{KEEPER_LIFELINE_FD, POLLIN, 0};
            const int ready = ::poll(&lifeline_poll, 1, KEEPER_POLL_MS);
            if (ready > 0)
            {
                char byte = 0;
                const ssize_t got = ::read(KEEPER_LIFELINE_FD, &byte, 1);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                {
                    break; // the owning program is gone
                }
            }
            bool driver_gone = false;
            int status = 0;
            pid_t reaped = 0;
            while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0)
            {
                driver_gone = driver_gone || reaped == driver;
            }
            if (driver_gone || (reaped < 0 && errno == ECHILD))
            {
                break;
            }
        }
    }
    else
    {
        write_text(STDERR_FILENO, "the driver program could not be started\n");
    }
    kill_children();
    ::kill(0, SIGKILL);
    ::_exit(127);
}

void close_fd(int &fd) noexcept
{
    if (fd >= 0)
    {
        ::close(fd);
        fd = -1;
    }
}

int make_pipe(int fds[2]) noexcept
{
#ifdef __APPLE__
    // No pipe2() here; a fork on another thread in between may briefly inherit the pipe.
    if (::pipe(fds) != 0)
    {
        return -1;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
#else
    return ::pipe2(fds, O_CLOEXEC);
#endif
}
} // namespace

struct DriverProcess::Impl
{
    pid_t keeper = -1;
    int output_read = -1;
    int lifeline_write = -1;
    int wake[2] = {-1, -1};
    std::thread reader;

    DriverOutput output;

    std::mutex stop_mutex;
    bool stopped = false;

    void read_output()
    {
        char buffer[4096];
        for (;;)
        {
            pollfd fds[2] = {{output_read, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                break;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0)
            {
                break;
            }
            const ssize_t got = ::read(output_read, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got <= 0)
            {
                break;
            }
            output.append(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
        output.close();
    }

    bool keeper_exited() const
    {
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place: its pid, and so the group id, stay reserved.
        if (::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        {
            return errno == ECHILD;
        }
        return info.si_pid == keeper;
    }
};

DriverProcess::DriverProcess(const std::string &program, const std::vector<std::string> &arguments)
    : m_impl(std::make_unique<Impl>())
{
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    argv.reserve(owned.size() + 1);
    for (std::string &argument : owned)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int output_pipe[2] = {-1, -1};
    int lifeline_pipe[2] = {-1, -1};
    if (make_pipe(output_pipe) != 0)
    {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    if (make_pipe(lifeline_pipe) != 0 || make_pipe(m_impl->wake) != 0)
    {
        const int error = errno;
        for (int fd : {output_pipe[0], output_pipe[1], lifeline_pipe[0], lifeline_pipe[1]})
        {
            close_fd(fd);
        }
        close_fd(m_impl->wake[0]);
        close_fd(m_impl->wake[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
    }

    const pid_t keeper = ::fork();
    if (keeper == 0)
    {
        run_keeper(program.c_str(), argv.data(), lifeline_pipe[0], output_pipe[1]);
    }
    const int fork_error = errno;
    ::close(output_pipe[1]);
    ::close(lifeline_pipe[0]);
    m_impl->output_read = output_pipe[0];
    m_impl->lifeline_write = lifeline_pipe[1];
    if (keeper < 0)
    {
        close_fd(m_impl->output_read);
        close_fd(m_impl->lifeline_write);
        close_fd(m_impl->wake[0]);
        close_fd(m_impl->wake[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(fork_error));
    }
    // Both sides set the group, so it exists before either goes on.
    ::setpgid(keeper, keeper);
    m_impl->keeper = keeper;
    m_impl->reader = std::thread([impl = m_impl.get()] { impl->read_output(); });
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
    const pid_t group = m_impl->keeper;
    const auto wait_for_keeper = [this](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_impl->keeper_exited() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    if (!m_impl->keeper_exited())
    {
        ::kill(-group, SIGTERM);
        wait_for_keeper(grace);
    }
    // Cutting the lifeline makes the keeper kill everything it knows of, helpers outside the group too.
    close_fd(m_impl->lifeline_write);
    wait_for_keeper(std::chrono::seconds(1));
    ::kill(-group, SIGKILL);
    int status = 0;
    while (::waitpid(group, &status, 0) < 0 && errno == EINTR)
    {}

    write_text(m_impl->wake[1], "x");
    if (m_impl->reader.joinable())
    {
        m_impl->reader.join();
    }
    close_fd(m_impl->output_read);
    close_fd(m_impl->wake[0]);
    close_fd(m_impl->wake[1]);
}

void DriverProcess::abort() noexcept
{
    // A stop under way ends the tree itself; one that has ended may have let the group's number go
    // to another program, so nothing is signalled then.
    const std::unique_lock lock(m_impl->stop_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_impl->stopped)
    {
        return;
    }
    // The keeper takes the whole tree down when its lifeline is cut.
    close_fd(m_impl->lifeline_write);
}

long long DriverProcess::group_id() const noexcept { return m_impl->keeper; }
} // namespace vorn::webdriver
