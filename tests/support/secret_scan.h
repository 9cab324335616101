#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// Where a typed secret could have leaked on this machine: files, process command lines, driver logs.
namespace vorn::test
{
// The forms a secret takes when written down: as typed (UTF-8), percent-encoded as a form or a URL
// carries it, and UTF-16 as some tools store text.
std::vector<QByteArray> secret_forms(const QString &secret);

// Whether the file's bytes hold a form of the secret; a file that cannot be read holds nothing.
bool file_holds(const QString &path, const QString &secret);

// The files under `root` (all depths, hidden ones too, links not followed) whose bytes hold a form
// of the secret.
QStringList files_holding(const QString &root, const QString &secret);

// "pid: command line" of every process on the machine whose command line holds a form of the secret.
QStringList command_lines_holding(const QString &secret);

// The files the given chromedriver processes log into: the --log-path argument, and their standard
// output and error when those go to a regular file rather than a pipe.
QStringList driver_log_files(const std::vector<pid_t> &driver_pids);
} // namespace vorn::test
