#pragma once

#include "support/https_server.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace vorn::test
{
// The bytes of `image` in `format` ("PNG", "JPG").
QByteArray encoded_picture(const QImage &image, const char *format);

// A picture host over HTTPS (certified by the test CA) that counts the requests per path. Paths that begin
// with "/missing" answer 404, "/garbage" bytes that are no picture, a ".jpg" path the picture as JPEG and
// any other the picture as PNG. While held, and for paths that begin with "/held" until release(), every
// answer waits (20 s at most), so that a test can keep downloads in flight.
class PictureServer final
{
public:
    explicit PictureServer(const QImage &picture);
    ~PictureServer();
    PictureServer(const PictureServer &) = delete;
    PictureServer &operator=(const PictureServer &) = delete;

    std::string url(const std::string &path) const;
    QString address(const std::string &path) const { return QString::fromStdString(url(path)); }
    int requests(const std::string &path) const;
    int all_requests() const;
    // The most answers the server was working on at the same time.
    int most_at_once() const;
    void hold();
    void release();
    const QByteArray &png() const { return m_png; }
    const QByteArray &jpeg() const { return m_jpeg; }

private:
    void answer(const httplib::Request &request, httplib::Response &response);

    HttpsServer m_server;
    const QByteArray m_png;
    const QByteArray m_jpeg;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_requests;
    bool m_held = false;
    int m_answering = 0;
    int m_most_at_once = 0;
    bool m_released = false;
};
} // namespace vorn::test
