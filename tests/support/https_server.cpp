#include "support/https_server.h"

#include "support/test_paths.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace vorn::test
{
namespace
{
std::filesystem::path tls_dir() { return std::filesystem::path(test_data_dir().toStdU16String()) / "tls"; }
} // namespace

HttpsServer::HttpsServer(Trust trust)
{
    const std::string prefix = trust == Trust::test_ca ? "test" : "other";
    const auto cert = (tls_dir() / (prefix + "-server.pem")).string();
    const auto key = (tls_dir() / (prefix + "-server.key")).string();
    m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!m_server->is_valid())
        throw std::runtime_error("test HTTPS server could not load " + cert);
}

HttpsServer::~HttpsServer() { stop(); }

httplib::Server &HttpsServer::routes() { return *m_server; }

void HttpsServer::start()
{
#if defined(SIGPIPE)
    // Time-limit tests leave answers unread on purpose; the server writing on into the closed connection
    // must fail that write, not end the test program. Set here rather than at construction: a server
    // that is a test object's member is built before Qt Test starts, and Qt Test then puts its own
    // fatal-signal handler on SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test HTTPS server could not bind");
    // The socket already listens, so connections made before the thread accepts simply queue.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that already runs its accept loop.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running())
    {
        if (std::chrono::steady_clock::now() > limit)
            throw std::runtime_error("test HTTPS server did not start serving");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void HttpsServer::stop()
{
    if (m_thread.joinable())
    {
        m_server->stop();
        m_thread.join();
    }
}

std::string HttpsServer::host()
{
#if defined(_WIN32)
    return "localhost";
#else
    return "127.0.0.1";
#endif
}

std::string HttpsServer::other_host() { return host() == "localhost" ? "127.0.0.1" : "localhost"; }

std::string HttpsServer::origin() const { return "https://" + host() + ":" + std::to_string(m_port); }

std::filesystem::path HttpsServer::test_ca_bundle() { return tls_dir() / "test-ca.pem"; }
} // namespace vorn::test
