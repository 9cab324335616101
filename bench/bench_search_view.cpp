// 1,000 search cards whose pictures come from a local HTTPS server: how long the interface thread is
// busy at once while they load. A 1 ms timer records the gaps between its turns.
#include "support/https_server.h"
#include "ui/search_results_view.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <thread>

using namespace vorn;

namespace
{
constexpr int CARDS = 1000;

QByteArray product_picture()
{
    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBrush(Qt::darkGray);
    painter.drawEllipse(100, 150, 400, 300);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

struct Run
{
    double build_ms = 0;
    double first_pass_ms = 0; // layout, polish and first paint of the new grid: the longest stretch until then
    double longest_stall_ms = 0;
    double all_loaded_ms = 0;
};

// Notes the first paint of a widget.
class PaintWatch final : public QObject
{
public:
    PaintWatch(QWidget *widget, bool &painted) : m_painted(painted) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    bool &m_painted;
};

// Names as the site gives them: long enough to wrap, some with a second name.
vorn::ProductSummary card_item(const std::string &origin, int i)
{
    vorn::ProductSummary item{std::to_string(i), "나이키 덩크 로우 레트로 블랙 화이트 " + std::to_string(i),
                              std::to_string(100 + i % 50) + ",000원", origin + "/p/" + std::to_string(i) + ".jpg",
                              std::nullopt};
    if (i % 3 == 0)
        item.original_name = "Nike Dunk Low Retro Black White " + std::to_string(i);
    return item;
}

// `grab_path`: where a picture of the view goes once every picture has arrived (none when empty).
Run load_cards(const std::string &origin, const PictureFetchOptions &options, const QString &grab_path = {})
{
    SearchResultsView view(nullptr, options);
    view.resize(1400, 900);
    view.show();
    // The window is on screen before the results come, as the program's is when a search ends.
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "the view was not shown\n");
    QTest::qWait(200);
    std::vector<vorn::ProductSummary> items;
    for (int i = 0; i < CARDS; ++i)
        items.push_back(card_item(origin, i));
    Run run;
    QElapsedTimer clock;
    clock.start();
    view.update_results(vorn::SearchPayload::found({"bench", std::move(items)}));
    run.build_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    // The grid is laid out and painted in the event loop after the results; the first pass ends with the
    // first turn of the loop after the grid's first paint.
    bool painted = false;
    PaintWatch paint_watch(view.grid()->viewport(), painted);
    bool first_pass_done = false;
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(since_tick.nsecsElapsed()) / 1e6;
        if (!first_pass_done)
        {
            run.first_pass_ms = std::max(run.first_pass_ms, gap);
            first_pass_done = painted;
        }
        else
            run.longest_stall_ms = std::max(run.longest_stall_ms, gap);
        since_tick.restart();
    });
    watchdog.start();
    clock.restart();
    QStringList urls;
    for (int i = 0; i < CARDS; ++i)
        urls.push_back(QString::fromStdString(origin + "/p/" + std::to_string(i) + ".jpg"));
    int loaded = 0;
    QTimer progress;
    progress.setInterval(100);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        loaded = 0;
        for (const QString &url : urls)
            loaded += view.cached_card_pixmap(url).isNull() ? 0 : 1;
        since_tick.restart(); // the count is the benchmark's own work, not the view's
    });
    progress.start();
    // Waits for events rather than polling for them: a loop that spins costs the interface thread its
    // share of the processor against the download threads, and the gaps it measures grow with it.
    while (loaded < CARDS && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.all_loaded_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    watchdog.stop();
    picture_download_pool()->waitForDone();
    if (!grab_path.isEmpty())
    {
        QCoreApplication::processEvents();
        view.grab().save(grab_path);
    }
    return run;
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QByteArray picture = product_picture();
    test::HttpsServer server;
    server.routes().Get(R"(/p/(\d+)\.jpg)", [&picture](const httplib::Request &, httplib::Response &res) {
        res.set_content(picture.toStdString(), "image/jpeg");
    });
    server.start();
    while (!server.routes().is_running())
        std::this_thread::yield();

    PictureFetchOptions options;
    options.ca_bundle = test::HttpsServer::test_ca_bundle();

    const Run network = load_cards(server.origin(), options);
    std::printf("search_view_grid_build_1000_cards %.1f ms\n", network.build_ms);
    std::printf("search_view_first_pass_after_results %.1f ms\n", network.first_pass_ms);
    std::printf("search_view_longest_stall_network %.1f ms\n", network.longest_stall_ms);
    std::printf("search_view_all_pictures_network %.1f ms\n", network.all_loaded_ms);
    // VORN_BENCH_GRAB names a PNG file for a picture of the view with its pictures loaded from the cache.
    const Run disk = load_cards(server.origin(), options, qEnvironmentVariable("VORN_BENCH_GRAB"));
    std::printf("search_view_longest_stall_disk_cache %.1f ms\n", disk.longest_stall_ms);
    std::printf("search_view_all_pictures_disk_cache %.1f ms\n", disk.all_loaded_ms);
    server.stop();
    return 0;
}
