#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

// The data folder's files that grow with every day of use (the picture cache, session logs, run
// reports) are kept by age: what was last written longer ago than its rule allows is removed at start.
namespace vorn
{
struct PruneRule
{
    QString folder;
    // Wildcards of the file names the rule covers; other files and every subfolder are left alone.
    QStringList name_filters;
    std::chrono::hours max_age{0};
    // Absolute paths kept whatever their age (the log the running session writes).
    QStringList keep;
    // This many of the newest covered files are kept whatever their age.
    int keep_newest = 0;
};

// Removes the files of `rule` last written before `now` less its age. A file that cannot be removed is
// left. Returns how many were removed.
int prune_old_files(const PruneRule &rule, const QDateTime &now = QDateTime::currentDateTimeUtc());

// Picture cache files not read for 30 days, session logs after 30 days, run reports after 180 days
// (the latest one always stays, for the window's "last report").
std::vector<PruneRule> data_folder_prune_rules();
} // namespace vorn
