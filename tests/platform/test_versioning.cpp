#include "platform/versioning.h"

#include "build_info.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using vorn::versioning::VersionSources;

class TestVersioning : public QObject
{
    Q_OBJECT

private slots:
    void version_resolution_data()
    {
        QTest::addColumn<QString>("build_version");
        QTest::addColumn<QString>("package_version");
        // null: no VERSION file; "<folder>": a path that cannot be read as a file
        QTest::addColumn<QByteArray>("version_file");
        QTest::addColumn<QString>("expected");

        const QString none;
        const QByteArray no_file;
        QTest::newRow("build record wins")
            << QStringLiteral("1.1.3") << QStringLiteral("2.0.0") << QByteArray("3.0.0") << QStringLiteral("1.1.3");
        QTest::newRow("empty record, package")
            << QString() << QStringLiteral("2.0.0") << QByteArray("3.0.0") << QStringLiteral("2.0.0");
        QTest::newRow("default record, package")
            << QStringLiteral("0.0.0-dev") << QStringLiteral("2.0.0") << no_file << QStringLiteral("2.0.0");
        QTest::newRow("VERSION file trimmed")
            << QString() << none << QByteArray(" \t1.2.0\r\n\n") << QStringLiteral("1.2.0");
        QTest::newRow("default record, VERSION file")
            << QStringLiteral("0.0.0-dev") << none << QByteArray("1.2.0\n") << QStringLiteral("1.2.0");
        QTest::newRow("empty VERSION file") << QString() << none << QByteArray("") << QStringLiteral("0.0.0-dev");
        QTest::newRow("blank VERSION file") << QString() << none << QByteArray(" \n ") << QStringLiteral("0.0.0-dev");
        QTest::newRow("VERSION file not UTF-8")
            << QString() << none << QByteArray("1.2\xff\xfe") << QStringLiteral("0.0.0-dev");
        QTest::newRow("unreadable VERSION")
            << QString() << none << QByteArray("<folder>") << QStringLiteral("0.0.0-dev");
        QTest::newRow("nothing at all") << QString() << none << no_file << QStringLiteral("0.0.0-dev");
    }

    void version_resolution()
    {
        QFETCH(QString, build_version);
        QFETCH(QString, package_version);
        QFETCH(QByteArray, version_file);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        VersionSources sources;
        sources.build_version = build_version;
        sources.package_version = package_version;
        sources.version_file = dir.filePath(QStringLiteral("VERSION"));
        if (version_file == "<folder>")
            QVERIFY(QDir().mkpath(sources.version_file));
        else if (!version_file.isNull())
        {
            QFile file(sources.version_file);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(version_file), version_file.size());
        }

        QCOMPARE(vorn::versioning::resolve_version(sources), expected);
    }

    void build_time_resolution_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("expected");

        QTest::newRow("recorded") << QStringLiteral("2025-12-17T13:35:11+09:00")
                                  << QStringLiteral("2025-12-17T13:35:11+09:00");
        QTest::newRow("empty") << QString() << QStringLiteral("unknown");
    }

    void build_time_resolution()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, expected);
        VersionSources sources;
        sources.build_time = recorded;
        QCOMPARE(vorn::versioning::resolve_build_time(sources), expected);
    }

    void developer_build_uses_the_defaults()
    {
        if (QByteArray(vorn::build_info::version).size() != 0)
            QSKIP("a release build records its own version");
        // The test program runs from the build tree, which has no resource folder with a VERSION file.
        QCOMPARE(vorn::versioning::APP_VERSION(), QStringLiteral("0.0.0-dev"));
        QCOMPARE(vorn::versioning::BUILD_TIME(), QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestVersioning)
#include "test_versioning.moc"
