#include "bootstrap/app.h"

#include "build_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace
{
const QRegularExpression LINE_FORMAT(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )"
                                                    R"(\[([A-Z]+)\] \[([^\[\]:]+):\d+\] (.*)$)"));

struct Record
{
    QString level;
    QString logger;
    QString message;
};

QString version_line()
{
    const QString version = QString::fromUtf8(vorn::build_info::version);
    if (version.isEmpty())
        return QStringLiteral("VORN 버전: 0.0.0-dev (빌드 시각: unknown)");
    return QStringLiteral("VORN 버전: %1 (빌드 시각: %2)")
        .arg(version, QString::fromUtf8(vorn::build_info::build_time));
}

// A copy of the program in a folder of its own, laid out as the build tree lays it out:
// <root>/bin/vorn with the .env file in <root>, and a private home folder.
class ProgramCopy final
{
public:
    ProgramCopy()
    {
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        QDir().mkpath(m_root + QStringLiteral("/bin"));
        QDir().mkpath(home());
        if (!QFile::copy(QStringLiteral(VORN_BINARY), executable()))
            qFatal("cannot copy the program");
    }

    QString root() const { return m_root; }
    QString executable() const { return m_root + QStringLiteral("/bin/vorn"); }
    QString home() const { return m_root + QStringLiteral("/home"); }
    QString dotenv() const { return m_root + QStringLiteral("/.env"); }

    void write_dotenv(const QByteArray &content) const
    {
        QFile file(dotenv());
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write .env");
    }

    // Every record of the run's session log file so far.
    QList<Record> records() const
    {
        const QDir logs(home() + QStringLiteral("/.vorn/logs"));
        const QStringList files = logs.entryList({QStringLiteral("session_*.txt")}, QDir::Files);
        if (files.size() != 1)
            return {};
        QFile file(logs.filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<Record> result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        {
            const QRegularExpressionMatch match = LINE_FORMAT.match(line);
            if (match.hasMatch())
                result.append({match.captured(1), match.captured(2), match.captured(3)});
        }
        return result;
    }

    bool logged(const QString &message) const
    {
        const QList<Record> all = records();
        return std::any_of(all.begin(), all.end(), [&](const Record &r) { return r.message == message; });
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
};

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qunsetenv("KREAM_HEADLESS");
        m_app.emplace(vorn::create_application(m_argc, m_argv));
    }

    void cleanupTestCase()
    {
        // Window and configuration go before the application that they belong to.
        m_app.reset();
    }

    void start_up_builds_the_configuration()
    {
        QVERIFY(m_app->config);
        QCOMPARE(m_app->config->cfg->get("Browser", "headless"), QStringLiteral("yes"));
        QCOMPARE(m_app->config->cfg->get_int("Search", "limit", 100), 50);
    }

    void closing_the_main_window_ends_the_event_loop_with_status_0()
    {
        QWidget *window = m_app->main_window.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTimer::singleShot(0, window, [window] { window->close(); });
        // Should the loop not end by itself, end it with a status the test rejects.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(30000);

        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
    }

    void start_banner_data()
    {
        QTest::addColumn<QByteArray>("dotenv"); // null: no .env file
        QTest::addColumn<QString>("env_headless");
        QTest::addColumn<QString>("env_console");
        QTest::addColumn<QString>("headless_applied"); // null: no override logged
        QTest::addColumn<bool>("main_on_stderr");

        const QString unset;
        QTest::newRow("no .env") << QByteArray() << unset << unset << unset << false;
        QTest::newRow(".env applied") << QByteArray("KREAM_HEADLESS=0\n") << unset << unset << QStringLiteral("no")
                                      << false;
        QTest::newRow("environment wins over .env") << QByteArray("# local settings\nKREAM_HEADLESS=0\n")
                                                    << QStringLiteral("yes") << unset << QStringLiteral("yes") << false;
        QTest::newRow("console log from the environment")
            << QByteArray() << unset << QStringLiteral("1") << unset << true;
        QTest::newRow("console log only in .env")
            << QByteArray("KREAM_CONSOLE_LOG=1\n") << unset << unset << unset << false;
    }

    void start_banner()
    {
        QFETCH(QByteArray, dotenv);
        QFETCH(QString, env_headless);
        QFETCH(QString, env_console);
        QFETCH(QString, headless_applied);
        QFETCH(bool, main_on_stderr);

        const ProgramCopy program;
        if (!dotenv.isNull())
            program.write_dotenv(dotenv);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KREAM_HEADLESS"));
        env.remove(QStringLiteral("KREAM_CONSOLE_LOG"));
        env.insert(QStringLiteral("HOME"), program.home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!env_headless.isNull())
            env.insert(QStringLiteral("KREAM_HEADLESS"), env_headless);
        if (!env_console.isNull())
            env.insert(QStringLiteral("KREAM_CONSOLE_LOG"), env_console);

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(program.root());
        process.start(program.executable(), {});
        QVERIFY(process.waitForStarted());
        // The configuration is built after the banner; its first line means the banner is complete.
        QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("기본 설정 채우기 (in-memory).")), 60000);
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        if (!process.waitForFinished(10000))
        {
            process.kill();
            process.waitForFinished();
        }

        const QList<Record> records = program.records();
        QStringList main_lines;
        for (const Record &record : records)
        {
            if (record.logger == QLatin1String("vorn.main"))
                main_lines << QStringLiteral("[%1] %2").arg(record.level, record.message);
        }
        const QString dotenv_line =
            dotenv.isNull() ? QStringLiteral("[WARNING] .env 파일을 찾을 수 없습니다: ") + shown(program.dotenv())
                            : QStringLiteral("[INFO] .env 파일 로드 완료: ") + shown(program.dotenv());
        QCOMPARE(
            main_lines.mid(0, 6),
            QStringList({dotenv_line, QStringLiteral("[INFO] KREAM 인벤토리 애플리케이션 시작 중..."),
                         QStringLiteral("[INFO] ") + version_line(),
                         QStringLiteral("[INFO] ") + shown(program.executable()),
                         QStringLiteral("[INFO] 현재 작업 디렉토리: ") + shown(program.root()), main_lines.value(5)}));
        QVERIFY2(main_lines.value(5).startsWith(QStringLiteral("[INFO] 시스템 경로: ")),
                 qPrintable(main_lines.value(5)));
        QVERIFY2(main_lines.value(5).contains(shown(program.root() + QStringLiteral("/bin"))),
                 qPrintable(main_lines.value(5)));

        QStringList overrides;
        for (const Record &record : records)
        {
            if (record.message.startsWith(QStringLiteral("환경변수 KREAM_HEADLESS 적용: ")))
                overrides << record.message;
        }
        QCOMPARE(overrides, headless_applied.isNull()
                                ? QStringList()
                                : QStringList({QStringLiteral("환경변수 KREAM_HEADLESS 적용: ") + headless_applied}));

        // Loggers prepared before .env was read keep their outputs: .env cannot add a console.
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QStringList main_on_console = err.split(QLatin1Char('\n')).filter(QStringLiteral("[vorn.main:"));
        QCOMPARE(main_on_console.size(), main_on_stderr ? main_lines.size() : 0);
        if (!main_on_stderr)
            QVERIFY2(!err.contains(QStringLiteral("[vorn.infrastructure.config:")), qPrintable(err));
    }

private:
    int m_argc = 1;
    char m_program[5] = "vorn";
    char *m_argv[2] = {m_program, nullptr};
    std::optional<vorn::Application> m_app;
};

// No application here: start-up makes the program's own, as main() does.
int main(int argc, char **argv)
{
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
