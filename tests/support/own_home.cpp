// Linked into every test program. Tests fill and wipe the data folder under HOME; CTest gives each
// test program a home of its own and names it in VORN_TEST_HOME. Started by hand, a test program
// would work in the developer's own data folder (their queue, session and logs), so it gets a
// throw-away home instead, set before anything reads the data folder's path.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace
{
struct OwnHome
{
    std::optional<QTemporaryDir> folder;

    OwnHome()
    {
        if (!qEnvironmentVariableIsEmpty("VORN_TEST_HOME"))
        {
#if defined(Q_OS_WIN)
            // Qt's home on Windows is USERPROFILE, which Wine sets to its own profile folder.
            qputenv("USERPROFILE", qgetenv("VORN_TEST_HOME"));
#endif
            return;
        }
        folder.emplace(QDir::tempPath() + QStringLiteral("/vorn-test-home-XXXXXX"));
        if (!folder->isValid())
            qFatal("no home of its own for this test: %s", qPrintable(folder->errorString()));
        const QByteArray home = QFile::encodeName(QDir::toNativeSeparators(folder->path()));
        qputenv("HOME", home);
#if defined(Q_OS_WIN)
        qputenv("USERPROFILE", home);
#endif
        qputenv("VORN_TEST_HOME", home);
    }
};

const OwnHome own_home;
} // namespace
