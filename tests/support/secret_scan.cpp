/*
 * Searches raw bytes for a secret: secret_forms() turns it into byte patterns and holds_any()
 * looks for them in whatever read_all() returned, so binary files are searched like text. The
 * command-line and driver-log functions read /proc and see only processes that still exist, so
 * driver_log_files() has to be called before the drivers end. It returns paths alone; their
 * contents can then be checked with file_holds().
 */
#include "support/secret_scan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace vorn::test
{
namespace
{
bool holds_any(const QByteArray &bytes, const std::vector<QByteArray> &forms)
{
    return std::any_of(forms.begin(), forms.end(), [&bytes](const QByteArray &form) { return bytes.contains(form); });
}

// What cannot be opened reads as empty, so the searches pass over it.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The secret must not be empty, as an empty form is found in any bytes. The UTF-16 form has this
// machine's byte order and no byte order mark. Equal forms are merged: "p@ss" gives three, but
// "pass" two, since percent-encoding leaves it unchanged.
std::vector<QByteArray> secret_forms(const QString &secret)
{
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    std::vector<QByteArray> forms{secret.toUtf8(), QUrl::toPercentEncoding(secret), utf16};
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

bool file_holds(const QString &path, const QString &secret) { return holds_any(read_all(path), secret_forms(secret)); }

QStringList files_holding(const QString &root, const QString &secret)
{
    const std::vector<QByteArray> forms = secret_forms(secret);
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        const QString path = files.next();
        if (holds_any(read_all(path), forms))
            found << path;
    }
    return found;
}

QStringList command_lines_holding(const QString &secret)
{
    const std::vector<QByteArray> forms = secret_forms(secret);
    QStringList found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        bool numeric = false;
        entry.toInt(&numeric);
        // Besides entries that are no process, this skips "self", which would list this process a
        // second time.
        if (!numeric)
            continue;
        const QByteArray command_line = read_all(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (holds_any(command_line, forms))
        {
            // Arguments are separated by NUL bytes; they become spaces only in this copy, after
            // the search ran on the original bytes.
            QByteArray shown = command_line;
            shown.replace('\0', ' ');
            found << entry + QStringLiteral(": ") + QString::fromUtf8(shown);
        }
    }
    return found;
}

QStringList driver_log_files(const std::vector<pid_t> &driver_pids)
{
    QStringList files;
    for (const pid_t pid : driver_pids)
    {
        const QString process = QStringLiteral("/proc/%1").arg(pid);
        static const QByteArray log_path_option("--log-path=");
        for (const QByteArray &argument : read_all(process + QStringLiteral("/cmdline")).split('\0'))
            if (argument.startsWith(log_path_option))
                files << QString::fromUtf8(argument.mid(log_path_option.size()));
        for (const char *stream : {"1", "2"})
        {
            // For a pipe the link reads like "pipe:[123]", which names no regular file, and so
            // isFile() drops it.
            const QFileInfo target(QFileInfo(process + QStringLiteral("/fd/") + QLatin1String(stream)).symLinkTarget());
            if (target.isFile())
                files << target.absoluteFilePath();
        }
    }
    // Both streams often go to one file, which may also be the --log-path one.
    files.removeDuplicates();
    return files;
}
} // namespace vorn::test
