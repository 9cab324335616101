#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace vorn
{
// What one run of an outside program produced. Output is decoded as the system's local text.
struct CommandResult
{
    bool started = false;
    bool timed_out = false;
    QString standard_output;
    QString standard_error;
    QString error_text; // why the program could not be started or did not finish
};

// Runs an outside program with a time limit and captured output. The exit status is not reported:
// the callers judge a program by what it printed.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const QString &program, const QStringList &arguments,
                              std::chrono::milliseconds timeout) const = 0;

protected:
    CommandRunner() = default;
    CommandRunner(const CommandRunner &) = default;
    CommandRunner &operator=(const CommandRunner &) = default;
};

// Runs programs with QProcess, reading no input. A program still running at its time limit is killed
// together with the processes it started (on Unix, its whole process group), so the call never
// blocks longer than the limit and leaves nothing behind.
class ProcessCommandRunner final : public CommandRunner
{
public:
    CommandResult run(const QString &program, const QStringList &arguments,
                      std::chrono::milliseconds timeout) const override;
};
} // namespace vorn
