/*
 * Deletes files by age, one rule at a time, and builds the rules for the data folder. A rule's
 * files are listed newest first, and a file goes only when its position, its date and its path all
 * fail to spare it. The log rule asks the logger for the session's path, so the log in use is
 * exempt.
 */
#include "platform/file_pruning.h"

#include "platform/app_paths.h"
#include "platform/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vorn
{
namespace
{
constexpr std::chrono::hours DAY{24};
} // namespace

int prune_old_files(const PruneRule &rule, const QDateTime &now)
{
    // QDir takes an empty path as the current directory, whose files must not be touched.
    if (rule.folder.isEmpty())
        return 0;
    // Newest first: the first keep_newest of them stay.
    const QFileInfoList files =
        QDir(rule.folder).entryInfoList(rule.name_filters, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    const QDateTime cutoff = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(rule.max_age).count());
    int removed = 0;
    for (qsizetype index = 0; index < files.size(); ++index)
    {
        const QFileInfo &file = files.at(index);
        // With keep_newest 1 only index 0 is spared by position; a file dated exactly at the
        // cutoff stays too.
        if (index < rule.keep_newest || file.lastModified() >= cutoff)
            continue;
        if (rule.keep.contains(QDir::cleanPath(file.absoluteFilePath())))
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

std::vector<PruneRule> data_folder_prune_rules()
{
    QStringList current_log;
    if (const std::string path = session_log_path(); !path.empty())
        current_log << QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    return {
        {paths::THUMBNAIL_CACHE_DIR(), {QStringLiteral("*.png")}, 30 * DAY, {}, 0},
        {paths::LOG_DIR(), {QStringLiteral("session_*.txt")}, 30 * DAY, current_log, 0},
        {paths::LOG_DIR(), {QStringLiteral("run_report_*.csv")}, 180 * DAY, {}, 1},
    };
}
} // namespace vorn
