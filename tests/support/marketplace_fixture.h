#pragma once

#include "domain/json.h"

#include <QProcess>
#include <QString>

#include <string>
#include <utility>
#include <vector>

// Starts the local marketplace (tests/marketplace) as a child process on a free loopback port and
// scripts it through its control interface. Every call blocks until the server has answered.
namespace vorn::test
{
struct HttpReply
{
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // The first header of that name (lower case), or "".
    std::string header(const std::string &name) const;
    Json json() const;
};

class MarketplaceFixture final
{
public:
    MarketplaceFixture() = default;
    ~MarketplaceFixture();
    MarketplaceFixture(const MarketplaceFixture &) = delete;
    MarketplaceFixture &operator=(const MarketplaceFixture &) = delete;

    // Starts the server with an empty shop (or the demo shop); false, with error(), when it does not
    // come up within a few seconds.
    bool start(bool demo_catalogue = false);
    // Ends the server: it leaves by itself when its standard input closes, else it is killed.
    void stop();
    bool is_running() const;
    QString error() const { return m_error; }

    // Makes this shop the program's site (KREAM_SITE_ORIGIN). The program reads it once, for the first page
    // address anything asks for: call before that.
    void name_as_site() const;

    int port() const noexcept { return m_port; }
    std::string origin() const; // "http://127.0.0.1:PORT"
    std::string url(const std::string &path) const;

    // Control interface; each throws std::runtime_error when the server refuses the request.
    void reset();
    void set_accounts(const std::vector<std::pair<std::string, std::string>> &accounts);
    void set_catalogue(const Json &products);
    // Time from a page's script start to its drawing, for every page or for paths under a prefix.
    void set_render_delay(int milliseconds);
    void set_render_delay(const std::string &prefix, int milliseconds);
    void set_panel_delay(int milliseconds);
    void set_toast_duration(int milliseconds);
    void set_never_render(const std::string &prefix, bool on);
    void set_failure(const std::string &prefix, int status = 500);
    void clear_failure(const std::string &prefix);
    void set_toasts(const std::string &product_id, const std::vector<std::string> &texts);
    // How that product's storage-sale form departs from the usual one (members as
    // /__control/inventory_form takes them); an empty object puts the usual form back.
    void set_inventory_form(const std::string &product_id, const Json &form);
    void drop_login();
    // Makes the search, product and inventory pages hostile; replaces the earlier hostile settings, and
    // an empty object turns them off. Members as /__control/hostile takes them (tests/marketplace/README.md).
    void set_hostile(const Json &settings);
    // What the site received: "login_count", "logins", "searches", "quantities",
    // "continue_presses", "confirmed", "confirmations", "sessions" (see tests/marketplace/README.md).
    Json received() const;
    // A count of what the site received: a top-level one ("login_count") or one product's in a table
    // ("continue_presses", "confirmed"). A count the site has not made yet reads 0 and a site that does
    // not answer -1; never an exception, so that a test can poll it (QTRY_COMPARE) while the page's
    // requests are still on their way.
    int received_count(const std::string &key) const;
    int received_count(const std::string &table, const std::string &product_id) const;
    // The same read from an answer of received() already in hand; missing counts read 0.
    static int count_in(const Json &received, const std::string &key);
    static int count_in(const Json &received, const std::string &table, const std::string &product_id);
    Json settings() const;

    // Plain HTTP, for what needs no browser. `cookie` is sent as the Cookie header when not empty.
    HttpReply get(const std::string &path, const std::string &cookie = {}) const;
    HttpReply post(const std::string &path, const std::string &body, const std::string &cookie = {}) const;

private:
    Json control(const std::string &path, const Json &body) const;

    QProcess m_process;
    QString m_error;
    int m_port = 0;
};
} // namespace vorn::test
