#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace vorn::paths
{
namespace
{
struct Tree
{
    QString root;
    QString session;
    QString storage;
    QString logs;
    QString cache;
    QString thumbnails;
    QString update_state;
    QString session_state;
    QString user_agent;
    QString web_config;
    QString queue_state;
    QString chrome_version;
    QString settings;
};

const Tree &tree()
{
    static const Tree t = [] {
        Tree v;
        v.root = get_base_dir();
        v.session = v.root + QStringLiteral("/session");
        v.storage = v.session + QStringLiteral("/storage");
        v.logs = v.root + QStringLiteral("/logs");
        v.cache = v.root + QStringLiteral("/cache");
        v.thumbnails = v.cache + QStringLiteral("/thumbnails");
        v.update_state = v.root + QStringLiteral("/update_state.json");
        v.session_state = v.session + QStringLiteral("/session.json");
        v.user_agent = v.session + QStringLiteral("/user_agent.txt");
        v.web_config = v.session + QStringLiteral("/web_config.json");
        v.queue_state = v.storage + QStringLiteral("/queue.json");
        v.chrome_version = v.cache + QStringLiteral("/chrome_version.json");
        v.settings = v.root + QStringLiteral("/settings.ini");
        return v;
    }();
    return t;
}

QString &chosen_home()
{
    static QString home;
    return home;
}
} // namespace

QString home_folder()
{
    const QString &chosen = chosen_home();
    return chosen.isEmpty() ? QDir::homePath() : chosen;
}

void use_home_folder(const QString &home) { chosen_home() = QDir::fromNativeSeparators(home); }

QString get_base_dir()
{
    const QString home = home_folder();
#if defined(Q_OS_MACOS)
    return home + QStringLiteral("/Library/Application Support/VORN");
#elif defined(Q_OS_WIN)
    // Built from the home folder on purpose, not from APPDATA.
    return home + QStringLiteral("/AppData/Roaming/VORN");
#else
    return home + QStringLiteral("/.vorn");
#endif
}

const QString &APP_ROOT() { return tree().root; }
const QString &SESSION_DIR() { return tree().session; }
const QString &STORAGE_DIR() { return tree().storage; }
const QString &LOG_DIR() { return tree().logs; }
const QString &CACHE_DIR() { return tree().cache; }
const QString &THUMBNAIL_CACHE_DIR() { return tree().thumbnails; }
const QString &UPDATE_STATE_FILE() { return tree().update_state; }
const QString &SESSION_STATE_FILE() { return tree().session_state; }
const QString &USER_AGENT_FILE() { return tree().user_agent; }
const QString &WEB_CONFIG_FILE() { return tree().web_config; }
const QString &QUEUE_STATE_FILE() { return tree().queue_state; }
const QString &CHROME_VERSION_FILE() { return tree().chrome_version; }
const QString &SETTINGS_FILE() { return tree().settings; }

// Can be called again at any time, as folders that exist are skipped. mkpath also creates missing
// parents. A plain file in a folder's place does not count as a folder, so mkpath fails on it and
// the exception ends the loop, leaving the folders made so far.
void ensure_directories()
{
    const Tree &t = tree();
    for (const QString *dir : {&t.root, &t.session, &t.logs, &t.storage, &t.cache, &t.thumbnails})
    {
        if (QFileInfo(*dir).isDir())
            continue;
        if (!QDir().mkpath(*dir))
            throw std::runtime_error("cannot create folder " + QDir::toNativeSeparators(*dir).toStdString());
    }
}
} // namespace vorn::paths
