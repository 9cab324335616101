#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vorn::test
{
// A local HTTPS server for tests of our HTTPS downloads. Its certificate (for 127.0.0.1 and localhost)
// is signed by the test CA in tests/data/tls, or, for refusal tests, by an unrelated CA.
class HttpsServer final
{
public:
    enum class Trust
    {
        test_ca,
        untrusted,
    };

    explicit HttpsServer(Trust trust = Trust::test_ca);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // Add handlers here before start().
    httplib::Server &routes();
    // Binds 127.0.0.1 on a free port and serves on a thread of its own.
    void start();
    void stop();
    int port() const noexcept { return m_port; }
    // The name the tests reach the server by: 127.0.0.1, but localhost on Windows, where libcurl's
    // Schannel check matches the certificate's DNS names alone, never its IP address.
    static std::string host();
    // The server's other name in its certificate (localhost, or 127.0.0.1 on Windows, which Schannel
    // then refuses), for redirects to another host.
    static std::string other_host();
    // "https://<host>:<port>"
    std::string origin() const;

    // A CA bundle holding only the test CA: hand it to the code under test as its CA bundle.
    static std::filesystem::path test_ca_bundle();

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};
} // namespace vorn::test
