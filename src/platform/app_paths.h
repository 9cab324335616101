#pragma once

#include <QString>

// The per-user data folder tree. Every path is computed once, from the user's home folder, the
// first time any of them is asked for.
namespace vorn::paths
{
// The home folder the tree is built from: the user's own, unless a test program named another.
QString home_folder();
// For test programs, before any path is asked for: on Windows the user's home is the profile of the
// account (no variable of the environment moves it), so a test names its throw-away home here.
void use_home_folder(const QString &home);

QString get_base_dir();

const QString &APP_ROOT();
const QString &SESSION_DIR();
const QString &STORAGE_DIR();
const QString &LOG_DIR();
const QString &CACHE_DIR();
const QString &THUMBNAIL_CACHE_DIR();
const QString &UPDATE_STATE_FILE();
const QString &SESSION_STATE_FILE();
const QString &USER_AGENT_FILE();
const QString &WEB_CONFIG_FILE();
const QString &QUEUE_STATE_FILE();
// The Chrome versions the start-up check read, with the files they came from.
const QString &CHROME_VERSION_FILE();
// The seller's choices from the window's menus.
const QString &SETTINGS_FILE();

// Creates every folder of the tree that is missing; existing folders are left alone.
// Throws std::runtime_error naming the folder that could not be created.
void ensure_directories();
} // namespace vorn::paths
