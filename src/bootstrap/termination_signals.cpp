#include "bootstrap/termination_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include "platform/logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn
{
namespace
{
int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the byte.
void on_signal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[0], &byte, 1);
}
} // namespace

void quit_on_termination_signals()
{
    static const Logger log = setup_logger("vorn.bootstrap.termination_signals");
    if (signal_pipe[0] == -1)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0)
        {
            VLOG_WARNING(log, "종료 신호 처리를 준비하지 못했습니다.");
            return;
        }
        for (const int fd : signal_pipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(signal_pipe[0], F_SETFL, O_NONBLOCK);
    }

    // Belongs to the application, so a later application gets a notifier of its own.
    auto *notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        if (::read(signal_pipe[1], &byte, 1) == 1)
            VLOG_INFO(log, "종료 신호 {} 수신: 프로그램을 종료합니다.", static_cast<int>(byte));
        // exit(), not quit(): quit() first asks the windows to close, and the window asks whether to
        // stop a running macro, which nobody answers here.
        QCoreApplication::exit(0);
    });

    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}
} // namespace vorn
#else
namespace vorn
{
void quit_on_termination_signals() {}
} // namespace vorn
#endif
