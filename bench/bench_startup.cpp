// Start-up: how long from the process's start until the main window is shown, and the memory the
// process has taken by then, for the program's real start-up with the Chrome preflight (a user's every
// start after the first one, the data folder already there), for the very first start (an empty data
// folder: the preflight has to run Chrome to read its version), for the same start-up given a known
// Chrome (no preflight), and for a bare Qt window as the floor that no Qt program gets below.
//
// Each run is a child process of this benchmark (the same executable, so the libraries loaded
// are the same in every mode) with a home folder of its own, the offscreen platform and no network
// use: the child leaves as soon as its window is shown, long before the update check (1.5 s after
// start). The time counts from the parent's spawn, so it includes the fork and the dynamic loading.
#include "bootstrap/app.h"

#include "bench_support.h"

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
using bench::fail;
using bench::report;

constexpr int RUNS = 7;
constexpr int CHILD_TIMEOUT_MS = 60000;
const char *const MODE_VARIABLE = "VORN_BENCH_STARTUP_MODE";
const char *const SPAWNED_VARIABLE = "VORN_BENCH_STARTUP_SPAWNED_NS";

const QString WITH_PREFLIGHT = QStringLiteral("with_preflight");
// The same start-up, measured on a fresh home folder.
const QString FIRST_START = QStringLiteral("first_start");
const QString WITHOUT_PREFLIGHT = QStringLiteral("without_preflight");
const QString BARE_QT = QStringLiteral("bare_qt");

// CLOCK_MONOTONIC is one clock for every process of the machine, so a child can measure from the
// moment its parent spawned it.
long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

QString chrome_binary() { return qEnvironmentVariable("VORN_BENCH_CHROME", QStringLiteral("/usr/bin/chromium")); }

// Notes the first expose of a top-level window (the window is on screen and about to be painted),
// prints the figures and ends the event loop.
class FirstExpose final : public QObject
{
public:
    explicit FirstExpose(long long spawned_ns) : m_spawned_ns(spawned_ns) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Expose && qobject_cast<QWindow *>(watched) != nullptr)
        {
            m_done = true;
            const double shown_ms = double(monotonic_ns() - m_spawned_ns) / 1e6;
            std::printf("shown_ms %.3f peak_rss_kib %ld\n", shown_ms, vorn::test::peak_rss_kib());
            std::fflush(stdout);
            QCoreApplication::quit();
        }
        return false;
    }

private:
    const long long m_spawned_ns;
    bool m_done = false;
};

int run_child(int argc, char **argv, const QString &mode)
{
    const long long spawned_ns = qEnvironmentVariable(SPAWNED_VARIABLE).toLongLong();
    if (mode == BARE_QT)
    {
        QApplication app(argc, argv);
        FirstExpose probe(spawned_ns);
        app.installEventFilter(&probe);
        QWidget window;
        window.resize(1280, 800);
        window.show();
        return QApplication::exec();
    }

    vorn::StartupOptions options;
    if (mode == WITHOUT_PREFLIGHT)
        options.chrome_binary = chrome_binary();
    try
    {
        vorn::Application app = vorn::create_application(argc, argv, options);
        FirstExpose probe(spawned_ns);
        app.qt_app->installEventFilter(&probe);
        app.main_window->show();
        return QApplication::exec();
    }
    catch (const vorn::PreflightFailed &)
    {
        std::fprintf(stderr, "the Chrome preflight failed\n");
        return 1;
    }
}

struct Sample
{
    double shown_ms = 0;
    double peak_rss_mib = 0;
};

Sample run_in(const QString &program, const QString &mode, const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The child runs the program's own start-up for both preflight modes.
    environment.insert(QString::fromLatin1(MODE_VARIABLE), mode == FIRST_START ? WITH_PREFLIGHT : mode);
    environment.remove(QStringLiteral("KREAM_CONSOLE_LOG"));

    QProcess child;
    // Set last, right before the spawn.
    environment.insert(QString::fromLatin1(SPAWNED_VARIABLE), QString::number(monotonic_ns()));
    child.setProcessEnvironment(environment);
    child.start(program, {});
    if (!child.waitForFinished(CHILD_TIMEOUT_MS))
    {
        child.kill();
        child.waitForFinished(5000);
        fail("the " + mode.toStdString() + " start-up did not show its window in time:\n" +
             child.readAllStandardError().toStdString());
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // The child's standard error (the offscreen platform's notices) only matters when it failed.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail("the " + mode.toStdString() + " start-up failed with status " + std::to_string(child.exitCode()) + ":\n" +
             child.readAllStandardError().toStdString());
    const QStringList words = output.section(QStringLiteral("shown_ms "), 1).split(QLatin1Char(' '));
    if (words.size() < 3 || words[1] != QStringLiteral("peak_rss_kib"))
        fail("the " + mode.toStdString() + " start-up printed no figures: " + output.toStdString());
    return {words[0].toDouble(), words[2].trimmed().toDouble() / 1024.0};
}

Sample run_once(const QString &program, const QString &mode)
{
    QTemporaryDir home;
    if (!home.isValid())
        fail("no temporary folder for the child's home");
    // A user's usual start follows an earlier one, which left the data folder behind.
    if (mode == WITH_PREFLIGHT)
        run_in(program, mode, home.path());
    return run_in(program, mode, home.path());
}
} // namespace

int main(int argc, char **argv)
{
    const QString mode = qEnvironmentVariable(MODE_VARIABLE);
    if (!mode.isEmpty())
        return run_child(argc, argv, mode);

    const QString program = QString::fromLocal8Bit(std::filesystem::canonical("/proc/self/exe").c_str());
    const std::vector<QString> modes{WITH_PREFLIGHT, FIRST_START, WITHOUT_PREFLIGHT, BARE_QT};
    std::map<QString, std::vector<double>> shown;
    std::map<QString, std::vector<double>> peak;
    // Modes take turns, so that a change in the machine's load falls on all of them alike.
    for (int run = 0; run < RUNS; ++run)
    {
        for (const QString &each : modes)
        {
            const Sample sample = run_once(program, each);
            shown[each].push_back(sample.shown_ms);
            peak[each].push_back(sample.peak_rss_mib);
        }
    }
    report("startup_window_shown_with_preflight", bench::median(shown[WITH_PREFLIGHT]), "ms");
    report("startup_window_shown_with_preflight_first_start", bench::median(shown[FIRST_START]), "ms");
    report("startup_window_shown_with_preflight_vs_bare_qt",
           bench::median(shown[WITH_PREFLIGHT]) / bench::median(shown[BARE_QT]), "ratio");
    report("startup_window_shown_without_preflight", bench::median(shown[WITHOUT_PREFLIGHT]), "ms");
    report("startup_window_shown_bare_qt", bench::median(shown[BARE_QT]), "ms");
    report("startup_peak_rss_vorn", bench::median(peak[WITH_PREFLIGHT]), "MiB");
    report("startup_peak_rss_vorn_without_preflight", bench::median(peak[WITHOUT_PREFLIGHT]), "MiB");
    report("startup_peak_rss_bare_qt", bench::median(peak[BARE_QT]), "MiB");
    return 0;
}
