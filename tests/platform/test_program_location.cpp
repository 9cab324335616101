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
    // No line end follows the path, because the parent compares all of standard output with the
    // expected path. toStdString gives UTF-8, which the parent decodes with fromUtf8.
    std::cout << vorn::program_location::executable_path().toStdString() << std::flush;
    return 0;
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
        const QString dir = root.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString copy = dir + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        // The owner's execute bit is added to the permissions the copy already has; without it a
        // Unix system refuses to start the file.
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));
        QString started = copy;
        if (through_link)
        {
            // The link lies in the root and not beside the copy, so an answer naming the link
            // differs from the expected path in folder as well as in name.
            started = root.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(copy, started));
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(started, {});
        // This also fails when the child never started; errorString then tells that apart from a
        // timeout.
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const QString reported = QString::fromUtf8(child.readAllStandardOutput());
#if defined(Q_OS_WIN)
        // Windows names the program as it was started, possibly with short folder names.
        QCOMPARE(QFileInfo(reported).canonicalFilePath(), QFileInfo(copy).canonicalFilePath());
#else
        QCOMPARE(reported, QFileInfo(copy).canonicalFilePath());
#endif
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
