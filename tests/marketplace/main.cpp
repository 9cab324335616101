// The local marketplace: a small stand-in for the resale shop that VORN drives, so that the browser
// tests and the demo run without the real site. Plain HTTP on 127.0.0.1 only.
//
//   vorn_marketplace [--port=N] [--empty] [--watch-stdin] [--verbose]
//
// Prints "listening 127.0.0.1:PORT" on one line once it accepts connections.

#include "control_routes.h"
#include "market_state.h"
#include "site_routes.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace
{
struct Options
{
    int port = 0;
    bool empty = false;
    bool watch_stdin = false;
    bool verbose = false;
};

// Ends the process whatever the status, so callers need no return after it. Help (0) goes to
// stdout, a bad argument (2) to stderr.
[[noreturn]] void usage(int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: vorn_marketplace [--port=N] [--empty] [--watch-stdin] [--verbose]\n"
                 "  --port=N       listen on 127.0.0.1:N (0, the default, picks a free port)\n"
                 "  --empty        start without the demo catalogue and account\n"
                 "  --watch-stdin  exit when standard input closes (the parent process has gone)\n"
                 "  --verbose      log each request's method, path and status on stderr\n");
    std::exit(status);
}

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--port=", 0) == 0)
        {
            try
            {
                std::size_t used = 0;
                options.port = std::stoi(arg.substr(7), &used);
                // stoi stops at the first character it cannot use, so the count it consumed must
                // match all the text after the seven-character "--port=": "80x" yields 80 but uses
                // 2 of 3 characters and is refused. Text with no number, or one too large for an
                // int, throws and lands in the catch.
                if (used != arg.size() - 7 || options.port < 0 || options.port > 65535)
                    usage(2);
            }
            catch (const std::exception &)
            {
                usage(2);
            }
        }
        else if (arg == "--empty")
            options.empty = true;
        else if (arg == "--watch-stdin")
            options.watch_stdin = true;
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--help" || arg == "-h")
            usage(0);
        else
            usage(2);
    }
    return options;
}
} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    // Declared before the server, whose handlers hold a reference to it: destruction runs in
    // reverse order, so the state outlives them.
    market::MarketState state(!options.empty);
    httplib::Server server;

    // A browser keeps several keep-alive connections open, and each holds a worker while it lasts.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An idle connection gives its worker back after two seconds.
    server.set_keep_alive_timeout(2);

    server.set_pre_routing_handler([&state](const httplib::Request &req, httplib::Response &res) {
        // Control paths skip the failure lookup, so even a failure set on "/" leaves them
        // reachable.
        if (req.path.rfind("/__control/", 0) == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        if (const auto status = state.failure_for(req.path))
        {
            res.status = *status;
            res.set_content("<!DOCTYPE html><html><body><h1>" + std::to_string(*status) +
                                " 일시적인 오류가 발생했습니다.</h1></body></html>",
                            "text/html; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Runs for statuses of 400 and up; a body that is already set, such as the failure page
        // above, is kept.
        if (res.body.empty())
        {
            const auto status = std::to_string(res.status);
            res.set_content("<!DOCTYPE html><html><body><h1>" + status + "</h1></body></html>",
                            "text/html; charset=utf-8");
        }
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content("{\"error\":\"internal error\"}", "application/json");
    });
    if (options.verbose)
    {
        // Method, path and status only: query strings and bodies may hold what a user typed.
        server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }

    market::install_site_routes(server, state);
    market::install_control_routes(server, state);

    // Ends up as the bound port, or -1 on failure: bind_to_any_port returns the port it picked,
    // while bind_to_port returns only success, so there the requested number stands.
    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0)
    {
        std::fprintf(stderr, "vorn_marketplace: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }

    if (options.watch_stdin)
    {
        // Input is read and dropped until end of file, then stop() makes listen_after_bind()
        // return. The thread is detached because it may sit in fread for good, and joining it
        // would block the exit.
        std::thread([&server] {
            char buffer[256];
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0)
            {}
            server.stop();
        }).detach();
    }

    // The socket is already listening here, so a client that connects on seeing this line is
    // queued until the accept loop starts. endl flushes; without it a parent reading through a
    // pipe could wait on buffered text.
    std::cout << "listening 127.0.0.1:" << port << std::endl;
    const bool ok = server.listen_after_bind();
    return ok ? 0 : 1;
}
