// Linked into every test program. Tests fill and wipe the data folder under the home folder; CTest
// gives each test program a home of its own and names it in VORN_TEST_HOME. Started by hand, a test
// program would work in the developer's own data folder (their queue, session and logs), so it gets
// a throw-away home instead, set before anything reads the data folder's path.
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace
{
// Linux and macOS take the home folder from HOME. Windows takes it from the account's profile,
// whatever the environment says, so the test's home is named to the data folder's paths instead.
void name_the_home([[maybe_unused]] const QString &home)
{
#if defined(Q_OS_WIN)
    vorn::paths::use_home_folder(home);
    if (!vorn::paths::APP_ROOT().startsWith(QDir::fromNativeSeparators(home) + QLatin1Char('/')))
        qFatal("the data folder was placed before the test's home was named: %s", qPrintable(vorn::paths::APP_ROOT()));
#endif
}

struct OwnHome
{
    std::optional<QTemporaryDir> folder;

    OwnHome()
    {
        if (!qEnvironmentVariableIsEmpty("VORN_TEST_HOME"))
        {
            name_the_home(qEnvironmentVariable("VORN_TEST_HOME"));
            return;
        }
        folder.emplace(QDir::tempPath() + QStringLiteral("/vorn-test-home-XXXXXX"));
        if (!folder->isValid())
            qFatal("no home of its own for this test: %s", qPrintable(folder->errorString()));
        const QByteArray home = QFile::encodeName(QDir::toNativeSeparators(folder->path()));
        qputenv("HOME", home);
        qputenv("VORN_TEST_HOME", home);
        name_the_home(folder->path());
    }
};

// Before every other object of the program: the loggers made as the program loads place the data
// folder, and on Windows it must be the test's by then.
#if defined(__GNUC__)
const OwnHome own_home __attribute__((init_priority(101)));
#else
const OwnHome own_home;
#endif
} // namespace
