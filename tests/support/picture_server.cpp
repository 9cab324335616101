/*
 * Serves one picture, encoded once as PNG and once as JPEG, to concurrent HTTPS requests and
 * records how they arrive. Server threads run answer(), which counts the request, waits while the
 * test holds it back, then picks the reply by path. The counters and the hold flags share one
 * mutex, and a condition variable wakes waiting answers on release().
 */
#include "support/picture_server.h"

#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorn::test
{
QByteArray encoded_picture(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

PictureServer::PictureServer(const QImage &picture)
    : m_png(encoded_picture(picture, "PNG")), m_jpeg(encoded_picture(picture, "JPG"))
{
    // The handler uses this object from server threads, so the routes are set before the server
    // starts and the pictures are already encoded.
    m_server.routes().Get(
        R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) { answer(request, response); });
    m_server.start();
    // A server stopped before its thread accepts never stops.
    while (!m_server.routes().is_running())
        std::this_thread::yield();
}

PictureServer::~PictureServer()
{
    // Wakes the answers still waiting, which would otherwise keep their threads for up to 20
    // seconds while the server stops.
    release();
    m_server.stop();
}

void PictureServer::answer(const httplib::Request &request, httplib::Response &response)
{
    {
        std::unique_lock lock(m_mutex);
        // Counted before the wait, so a test can see a request arrive while its answer is still
        // held. Waiting answers also count towards m_most_at_once: three held together make it 3.
        ++m_requests[request.path];
        m_most_at_once = std::max(m_most_at_once, ++m_answering);
        m_changed.notify_all();
        const bool held_path = request.path.starts_with("/held");
        // The wait gives up the mutex, so other requests and the test's calls go on. After a
        // timeout the answer is sent anyway. m_released never goes back to false, so after the
        // first release() a "/held" path waits only while hold() is in force, like the others.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_held && (!held_path || m_released); });
    }
    const struct Answered
    {
        PictureServer &server;
        // Runs on leaving answer() by any way out. The lock above is gone by then, so taking the
        // mutex again cannot deadlock.
        ~Answered()
        {
            const std::lock_guard lock(server.m_mutex);
            --server.m_answering;
        }
    } answered{*this};
    if (request.path.starts_with("/missing"))
    {
        response.status = 404;
        response.set_content("no such picture", "text/plain");
    }
    else if (request.path.starts_with("/garbage"))
        response.set_content("these bytes are no picture", "image/png");
    else if (request.path.ends_with(".jpg"))
        response.set_content(m_jpeg.toStdString(), "image/jpeg");
    else
        response.set_content(m_png.toStdString(), "image/png");
}

std::string PictureServer::url(const std::string &path) const { return m_server.origin() + path; }

int PictureServer::requests(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

int PictureServer::all_requests() const
{
    const std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto &[path, count] : m_requests)
        total += count;
    return total;
}

int PictureServer::most_at_once() const
{
    const std::lock_guard lock(m_mutex);
    return m_most_at_once;
}

void PictureServer::hold()
{
    const std::lock_guard lock(m_mutex);
    m_held = true;
}

void PictureServer::release()
{
    const std::lock_guard lock(m_mutex);
    m_held = false;
    m_released = true;
    m_changed.notify_all();
}
} // namespace vorn::test
