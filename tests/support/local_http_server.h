/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which reads a
 * request, calls the handler and writes the reply. The port is known and the socket is listening
 * once the constructor returns. Handlers run on the connection threads, so two can run at once and
 * must guard whatever they share. Held replies wait on a condition variable that release() opens
 * for good; the destructor releases them before it joins the threads.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP/1.1 server on loopback for browser and client tests: one thread per connection, one
// request per connection. A route may hold its reply back until the server is released, to stand in
// for a server that never answers.
namespace vorn::test
{
struct HttpRequest
{
    std::string method;
    // Everything between the two spaces of the request line, so a query string is still attached.
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

struct HttpReply
{
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    // Each entry is a whole "Name: value" line without its line break, which serve() adds.
    std::vector<std::string> extra_headers;
    // Delays only the sending: the handler has already run by the time the wait begins.
    bool hold = false;
};

class LocalHttpServer final
{
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;

    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname below reads back which one it
        // chose.
        address.sin_port = 0;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, since the accept loop needs the listening socket. Clients that connect
        // earlier wait in the socket's queue.
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~LocalHttpServer()
    {
        // The order matters. Held replies are released so their threads can finish, and shutting
        // the listener down wakes the blocked accept4. The acceptor is joined before m_connections
        // is walked, because it is the thread that appends to that vector.
        release();
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        for (std::thread &connection : m_connections)
        {
            connection.join();
        }
    }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    int port() const { return m_port; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Lets every held reply go, now and from now on.
    void release()
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so a thread that has just found it false cannot miss the
        // notification before it goes to sleep.
        m_released = true;
        m_condition.notify_all();
    }

private:
    void accept_loop()
    {
        for (;;)
        {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting down the listener in the destructor ends the loop here; any other accept
            // error ends it too.
            if (connection < 0)
            {
                return;
            }
            m_connections.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection)
    {
        HttpRequest request;
        if (read_request(connection, request))
        {
            const HttpReply reply = m_handler(request);
            if (reply.hold)
            {
                std::unique_lock lock(m_mutex);
                // The predicate copes with spurious wakeups and with a release that came first.
                // After 60 seconds the reply is sent even without a release.
                m_condition.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
            }
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) +
                               " Reply\r\nContent-Type: " + reply.content_type +
                               "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
            for (const std::string &header : reply.extra_headers)
            {
                text += header + "\r\n";
            }
            text += "\r\n" + reply.body;
            std::size_t sent = 0;
            while (sent < text.size())
            {
                // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client
                // that has gone away into an error return instead of a SIGPIPE that would end the
                // test program.
                const ssize_t wrote = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0)
                {
                    break;
                }
                sent += static_cast<std::size_t>(wrote);
            }
        }
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }

    // Returns false when the peer closes or an error occurs before the request is complete;
    // serve() then closes the connection without calling the handler.
    static bool read_request(int connection, HttpRequest &request)
    {
        std::string data;
        char buffer[4096];
        std::size_t header_end = std::string::npos;
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos)
        {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                return false;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const std::size_t first_space = request_line.find(' ');
        const std::size_t second_space = request_line.find(' ', first_space + 1);
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
        // position 4: "/a".
        request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
        // line_end sits on the line break before the next header. The last header has no break
        // after it, because head stops short of the blank line, so npos there means "take the
        // rest".
        while (line_end != std::string::npos && line_end < head.size())
        {
            const std::size_t next = head.find("\r\n", line_end + 2);
            const std::string line =
                head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
            {
                std::string name = line.substr(0, colon);
                for (char &c : name)
                {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                const std::size_t value_start = line.find_first_not_of(' ', colon + 1);
                // A repeated header overwrites the earlier one. Spaces after the colon are
                // dropped: "Host: a" gives "a".
                request.headers[name] = value_start == std::string::npos ? std::string() : line.substr(value_start);
            }
            line_end = next;
        }
        // The last recv may have brought part of the body along with the headers; only the
        // remainder is read below.
        request.body = data.substr(header_end + 4);
        const auto length = request.headers.find("content-length");
        const std::size_t wanted = length == request.headers.end() ? 0 : std::stoul(length->second);
        while (request.body.size() < wanted)
        {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                return false;
            }
            request.body.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_released = false;
};
} // namespace vorn::test
