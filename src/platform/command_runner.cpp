#include "platform/command_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vorn
{
namespace
{
// Time allowed for a killed process to be reaped; SIGKILL cannot be refused, so this is ample.
constexpr int REAP_AFTER_KILL_MS = 2000;

int milliseconds(const QDeadlineTimer &deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

void kill_with_children(QProcess &process)
{
#if defined(Q_OS_UNIX)
    // The child leads its own process group (see run), so this also reaches what it started, such as
    // the real browser behind a wrapper script.
    if (const qint64 pid = process.processId(); pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
    process.waitForFinished(REAP_AFTER_KILL_MS);
}
} // namespace

CommandResult ProcessCommandRunner::run(const QString &program, const QStringList &arguments,
                                        std::chrono::milliseconds timeout) const
{
    CommandResult result;
    const QDeadlineTimer deadline(timeout);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_UNIX)
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    process.start();
    if (!process.waitForStarted(milliseconds(deadline)))
    {
        result.error_text = process.errorString();
        if (process.state() != QProcess::NotRunning)
            kill_with_children(process);
        return result;
    }
    result.started = true;

    if (!process.waitForFinished(milliseconds(deadline)) && process.state() != QProcess::NotRunning)
    {
        result.timed_out = true;
        result.error_text =
            QStringLiteral("%1 did not finish within %2 ms").arg(program, QString::number(timeout.count()));
        kill_with_children(process);
    }
    result.standard_output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.standard_error = QString::fromLocal8Bit(process.readAllStandardError());
    if (!result.timed_out && process.exitStatus() == QProcess::CrashExit)
        result.error_text = process.errorString();
    return result;
}
} // namespace vorn
