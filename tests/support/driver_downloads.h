#pragma once

#include "browser/chrome_version.h"
#include "browser/driver_manager.h"
#include "domain/json.h"
#include "support/https_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <zip.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A stand-in for the browser maker's "Chrome for Testing" site: the two version lists and driver
// archives, served over HTTPS by a server signed with the test CA.
namespace vorn::test
{
inline const QString REAL_CHROME = QStringLiteral("/usr/bin/chromium");
inline const QString REAL_DRIVER = QStringLiteral("/usr/bin/chromedriver");

struct ZipEntry
{
    std::string name;
    std::string content;     // used when `source_file` is empty
    std::string source_file; // a file on disk, added without loading it
    bool compressed = true;
};

// A zip archive holding these entries, as libzip writes it.
inline std::string make_zip(const std::vector<ZipEntry> &entries)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("archive.zip")).toStdString();
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create a test zip");
    for (const ZipEntry &entry : entries)
    {
        zip_source_t *source = entry.source_file.empty()
                                   ? zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0)
                                   : zip_source_file(archive, entry.source_file.c_str(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0)
        {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name + " to a test zip");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write a test zip");
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program that answers --version like a chromedriver of another major.
inline const std::string FOREIGN_DRIVER_SCRIPT = "#!/bin/sh\necho 'ChromeDriver 1.0.0.0 (fake)'\n";

inline void write_program(const QString &path, const std::string &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// This machine's Chromium, whose version decides which driver is wanted.
inline ChromeVersion real_chrome()
{
    const auto chrome = ChromeVersionDetector().probe(REAL_CHROME);
    if (!chrome)
        throw std::runtime_error("no version from /usr/bin/chromium");
    return *chrome;
}

inline std::string dotted(const QList<int> &numbers)
{
    std::string text;
    for (const int number : numbers)
        text += (text.empty() ? "" : ".") + std::to_string(number);
    return text;
}

// One release entry as both lists write it, with a chromedriver build for each platform given.
inline Json release_entry(const std::string &version, const std::string &url,
                          const std::vector<std::string> &platforms = {"linux64", "mac-arm64", "win64"})
{
    Json drivers = Json::array();
    for (const std::string &platform : platforms)
        drivers.push_back({{"platform", platform}, {"url", url}});
    return {
        {"version", version},
        {"revision", "1"},
        {"downloads",
         {{"chrome", Json::array({{{"platform", "linux64"}, {"url", url + ".chrome"}}})}, {"chromedriver", drivers}}}};
}

// The maker's site on a local HTTPS server: the two lists and the archives at "/<name>".
class DriverSite final
{
public:
    explicit DriverSite(HttpsServer::Trust trust = HttpsServer::Trust::test_ca) : m_server(trust)
    {
        m_server.routes().Get("/milestones.json", [this](const httplib::Request &, httplib::Response &res) {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back("/milestones.json");
            res.set_content(m_milestones.dump(), "application/json");
        });
        m_server.routes().Get("/known-good.json", [this](const httplib::Request &, httplib::Response &res) {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back("/known-good.json");
            res.set_content(m_known_good.dump(), "application/json");
        });
        m_server.start();
    }

    ~DriverSite()
    {
        // An archive still trickling ends before the members it reads go.
        m_closing = true;
        m_server.stop();
    }
    DriverSite(const DriverSite &) = delete;
    DriverSite &operator=(const DriverSite &) = delete;

    httplib::Server &routes() { return m_server.routes(); }
    std::string url(const std::string &path) const { return m_server.origin() + path; }
    void stop() { m_server.stop(); }

    // Serves `bytes` at `path`.
    void serve(const std::string &path, std::string bytes)
    {
        m_server.routes().Get(path,
                              [this, path, bytes = std::move(bytes)](const httplib::Request &, httplib::Response &res) {
                                  {
                                      const std::lock_guard lock(m_mutex);
                                      m_requests.push_back(path);
                                  }
                                  res.set_content(bytes, "application/zip");
                              });
    }

    // An archive at `path` that keeps coming, two bytes every 50 ms, and breaks off after `limit`: a
    // download the client does not cancel ends by itself, as a failure.
    void serve_slowly(const std::string &path, std::chrono::milliseconds limit)
    {
        m_server.routes().Get(path, [this, path, limit](const httplib::Request &, httplib::Response &res) {
            {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(path);
            }
            const auto until = std::chrono::steady_clock::now() + limit;
            res.set_chunked_content_provider("application/zip", [this, until](size_t, httplib::DataSink &sink) {
                if (m_closing || std::chrono::steady_clock::now() >= until)
                    return false;
                sink.write("PK", 2);
                m_trickling = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return true;
            });
        });
    }

    // Whether a slow archive has begun to arrive at a client.
    bool is_trickling() const { return m_trickling; }

    // The per-milestone list names `entry` for its major; the known-good list holds `entries`.
    void set_lists(const Json &milestone_entry, const std::vector<Json> &known_good)
    {
        const std::lock_guard lock(m_mutex);
        m_milestones = {{"timestamp", "2026-12-01T00:00:00.000Z"}, {"milestones", Json::object()}};
        if (!milestone_entry.is_null())
        {
            const std::string version = milestone_entry["version"].get<std::string>();
            const std::string major = version.substr(0, version.find('.'));
            Json entry = milestone_entry;
            entry["milestone"] = major;
            m_milestones["milestones"][major] = entry;
        }
        m_known_good = {{"timestamp", "2026-12-01T00:00:00.000Z"}, {"versions", known_good}};
    }

    std::vector<std::string> requests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Options pointing the driver manager at this site, with the test CA and the local host only.
    DriverManagerOptions options(const QString &cache_root, const QStringList &search_folders) const
    {
        DriverManagerOptions options;
        options.cache_root = cache_root;
        options.milestones_url = url("/milestones.json");
        options.known_good_url = url("/known-good.json");
        options.allowed_hosts = {"127.0.0.1"};
        options.ca_bundle = HttpsServer::test_ca_bundle();
        options.platform = QStringLiteral("linux64");
        options.search_folders = search_folders;
        return options;
    }

private:
    HttpsServer m_server;
    mutable std::mutex m_mutex;
    Json m_milestones = Json::object();
    Json m_known_good = Json::object();
    std::vector<std::string> m_requests;
    std::atomic<bool> m_trickling{false};
    std::atomic<bool> m_closing{false};
};

// Everything below `folder`, hidden entries included, as paths relative to it.
inline QStringList contents_of(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}
} // namespace vorn::test
