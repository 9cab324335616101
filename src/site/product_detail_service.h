#pragma once

#include "domain/catalogue_gateways.h"
#include "domain/json.h"
#include "domain/product_detail.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

namespace vorn
{
class BrowserManager;
class BrowserLease;

namespace html
{
class HtmlDocument;
}

namespace webdriver
{
class Session;
class Element;
} // namespace webdriver

using ProductDetailServiceError = ProductDetailError;

// Time limits of the product page, in seconds.
inline constexpr int PRODUCT_PAGE_LOAD_TIMEOUT = 15;    // the sell button, after the page opens
inline constexpr int SELL_PANEL_LOAD_TIMEOUT = 15;      // the sell panel; the second wait is twice this
inline constexpr int STORAGE_PANEL_LOAD_TIMEOUT = 10;   // the bottom sheet with its buttons
inline constexpr int BUTTON_CLICK_TIMEOUT = 10;         // the sell button before its click; the size options
inline constexpr int SIZE_ELEMENTS_READY_TIMEOUT = 10;  // the size elements before they are read
inline constexpr int BRAND_DELIVERY_CHECK_TIMEOUT = 10; // the document to be complete before the check

// Why storage sale is not offered, as the user reads it.
inline constexpr const char *BRAND_DELIVERY_MESSAGE = "브랜드 배송 제품은 보관판매 신청이 불가합니다.";
inline constexpr const char *NO_SELL_BUTTON_MESSAGE = "판매 버튼을 찾을 수 없습니다.";
inline constexpr const char *SELL_PANEL_FAILED_MESSAGE = "판매 옵션을 불러오는 데 실패했습니다.";
inline constexpr const char *NO_SIZE_OPTION_MESSAGE = "판매 가능한 사이즈를 찾지 못했습니다.";
inline constexpr const char *NO_BOTTOM_SHEET_MESSAGE = "보관 신청 버튼을 찾을 수 없습니다.";
inline constexpr const char *NO_STORAGE_SALE_MESSAGE = "보관판매가 불가능한 상품입니다.";
inline constexpr const char *NO_SIZE_LABELS_MESSAGE = "판매하기 사이즈 정보를 찾을 수 없습니다.";
inline constexpr const char *EMPTY_PRODUCT_ID_MESSAGE = "상품 ID가 제공되지 않았습니다.";

// The waits of one fetch. The program uses the defaults; tests shorten them.
struct ProductDetailTimings
{
    std::chrono::milliseconds product_page_load{std::chrono::seconds(PRODUCT_PAGE_LOAD_TIMEOUT)};
    std::chrono::milliseconds sell_panel_load{std::chrono::seconds(SELL_PANEL_LOAD_TIMEOUT)};
    std::chrono::milliseconds storage_panel_load{std::chrono::seconds(STORAGE_PANEL_LOAD_TIMEOUT)};
    std::chrono::milliseconds button_click{std::chrono::seconds(BUTTON_CLICK_TIMEOUT)};
    std::chrono::milliseconds size_elements_ready{std::chrono::seconds(SIZE_ELEMENTS_READY_TIMEOUT)};
    std::chrono::milliseconds brand_delivery_check{std::chrono::seconds(BRAND_DELIVERY_CHECK_TIMEOUT)};
    std::chrono::milliseconds poll_interval{500};
};

// Reads a product page, in a tab of its own in the shared browser, for whether the site offers
// storage sale and which sizes it has.
class ProductDetailService final : public ProductDetailGateway
{
public:
    static constexpr const char *SELL_BUTTON_SELECTOR =
        ".layout-list-horizontal-not-equal button.button_medium:first-of-type";
    static constexpr const char *SELL_BUTTON_TEXT_SELECTOR = "p.text-lookup";
    static constexpr const char *SELL_PANEL_SELECTOR = ".layer-detail-size-select-content";
    static constexpr const char *SIZE_OPTION_SELECTOR = ".layer-detail-size-select-content .select_option_picker";
    static constexpr const char *SIZE_TEXT_SELECTOR = "div.size";
    static constexpr const char *SIZE_TEXT_FALLBACK_SELECTOR = "p.text-lookup";
    static constexpr const char *BOTTOM_SHEET_SELECTOR = ".bottom-sheet__container";
    static constexpr const char *BOTTOM_SHEET_CONTENT_SELECTOR = ".bottom-sheet__content";
    static constexpr const char *PRODUCT_WARNING_SELECTOR = "div.layer-product-warning";

    static const char *const SELL_PANEL_READY_SCRIPT;
    static const char *const BOTTOM_SHEET_READY_SCRIPT;

    // `browser` must outlive the service. `origin` is the site the pages are opened on (empty: the
    // site of this run).
    explicit ProductDetailService(BrowserManager &browser, ProductDetailTimings timings = {}, std::string origin = {});

    // An unavailable product comes back as such, with its reason. Throws ProductDetailError for an
    // empty id and for every failure of the browser; the detail tab is closed on every path.
    ProductDetailInfo fetch_detail(const QString &product_id) override;
    ProductDetailResult fetch(const QString &product_id);

    // White space runs to one blank, trimmed, in NFC.
    static QString normalize_text(const QString &text);
    // Whether the first bottom sheet of the page offers the storage request ("보관신청").
    static bool has_storage_request_button(const html::HtmlDocument &page);
    // The size options' labels in page order, blanks dropped, repeats (ignoring letter case) dropped.
    static QStringList read_size_labels(const html::HtmlDocument &page);

private:
    struct StorageSaleStatus
    {
        QStringList labels;
        std::optional<QString> message;
        bool available = false;
    };

    ProductDetailInfo collect(const QString &product_id);
    ProductDetailInfo read_product_page(webdriver::Session &session, BrowserLease &lease, const QString &product_id);
    bool is_brand_delivery(webdriver::Session &session, BrowserLease &lease);
    StorageSaleStatus storage_sale_status(webdriver::Session &session, BrowserLease &lease);
    bool click_sell_button(webdriver::Session &session, BrowserLease &lease);
    bool wait_for_sell_panel(webdriver::Session &session, BrowserLease &lease);
    bool click_first_size_option(webdriver::Session &session, BrowserLease &lease);
    QStringList extract_size_labels(webdriver::Session &session, BrowserLease &lease);

    // Polling that gives the browser lease up between checks.
    std::optional<webdriver::Element> wait_clickable(webdriver::Session &session, BrowserLease &lease,
                                                     const char *selector, std::chrono::milliseconds timeout);
    bool wait_ready(webdriver::Session &session, BrowserLease &lease, const char *script,
                    std::chrono::milliseconds timeout);

    BrowserManager &m_browser;
    const ProductDetailTimings m_timings;
    const std::string m_origin;
};
} // namespace vorn
