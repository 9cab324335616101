// Where the running program is, as the operating system tells it: the test program copies itself into
// folders a seller may have (spaces, Korean names) and asks each copy, started directly and through a
// symbolic link, where it is.
#include "platform/program_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

namespace
{
// The test looks at whether this variable is set, not at its value. If it is already set where the
// test is run, the parent acts as a child: it prints one path and exits with 0, having run no
// test.
constexpr const char *CHILD_VARIABLE = "VORN_PROGRAM_LOCATION_CHILD";

int child_main()
{
    const bool resources = qEnvironmentVariable(CHILD_VARIABLE) == QStringLiteral("resources");
    const QString answer = resources ? vorn::program_location::assets_dir() : vorn::program_location::executable_path();
    std::cout << answer.toStdString() << std::flush;
    return 0;
}

// Starts the program at `program` as a child that tells what it was asked; its answer.
QString ask_child(const QString &program, const QString &question)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), question);
    child.setProcessEnvironment(environment);
    child.start(program, {});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("<failed: %1>").arg(child.errorString());
    return QString::fromUtf8(child.readAllStandardOutput());
}

// A copy of this test program at `path`, which may be started.
bool copy_self(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) &&
           QFile::copy(QCoreApplication::applicationFilePath(), path) &&
           QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}
} // namespace

class TestProgramLocation final : public QObject
{
    Q_OBJECT

private slots:
    void a_copy_in_another_folder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("through_link");
        QTest::newRow("plain folder") << QStringLiteral("bin") << false;
        QTest::newRow("spaces and Korean") << QStringLiteral("보관 판매/VORN 1.1") << false;
        QTest::newRow("through a link") << QStringLiteral("보관 판매/VORN 1.1") << true;
    }

    void a_copy_in_another_folder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, through_link);
#if defined(Q_OS_WIN)
        if (through_link)
            QSKIP("a link to a program is a shortcut on Windows, which cannot be started");
#endif
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString copy =
            root.filePath(folder) + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(copy_self(copy));
        QString started = copy;
        if (through_link)
        {
            started = root.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(copy, started));
        }

        const QString reported = ask_child(started, QStringLiteral("1"));
#if defined(Q_OS_WIN)
        // Windows names the program as it was started, possibly with short folder names.
        QCOMPARE(QFileInfo(reported).canonicalFilePath(), QFileInfo(copy).canonicalFilePath());
#else
        QCOMPARE(reported, QFileInfo(copy).canonicalFilePath());
#endif
    }

    // The installed layout of each system, wherever the seller put it: the resources (the VERSION
    // file, the pictures) beside vorn.exe on Windows, in share/vorn beside bin/ on Linux.
    void finds_its_resources_where_it_is_installed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain folder") << QStringLiteral("VORN");
        QTest::newRow("spaces and Korean") << QStringLiteral("사용자 프로그램/VORN 1.1");
    }

    void finds_its_resources_where_it_is_installed()
    {
        QFETCH(QString, folder);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString install = root.filePath(folder);
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
#if defined(Q_OS_WIN)
        const QString program = install + QLatin1Char('/') + name;
        const QString resources = install;
#elif defined(Q_OS_MACOS)
        const QString program = install + QStringLiteral("/VORN.app/Contents/MacOS/") + name;
        const QString resources = install + QStringLiteral("/VORN.app/Contents/Resources");
#else
        const QString program = install + QStringLiteral("/bin/") + name;
        const QString resources = install + QStringLiteral("/share/vorn");
#endif
        QVERIFY(copy_self(program));
        const auto resource_folder = [&] {
            const QFileInfo assets(ask_child(program, QStringLiteral("resources")));
            return assets.fileName() == QStringLiteral("assets") ? QFileInfo(assets.absolutePath()).canonicalFilePath()
                                                                 : QStringLiteral("<%1>").arg(assets.filePath());
        };
        // Without its VERSION file the copy is not an installed program: it takes the checkout's assets.
        QVERIFY(QDir().mkpath(resources));
        QVERIFY(resource_folder() != QFileInfo(resources).canonicalFilePath());

        QFile version(resources + QStringLiteral("/VERSION"));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write("1.1.3\n");
        version.close();
        QCOMPARE(resource_folder(), QFileInfo(resources).canonicalFilePath());
    }
};

int main(int argc, char **argv)
{
    // The check comes before qExec, or each copy would run the tests itself and start further
    // copies.
    if (qEnvironmentVariableIsSet(CHILD_VARIABLE))
        return child_main();
    QCoreApplication app(argc, argv);
    TestProgramLocation test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_location.moc"
