#pragma once

#include "app/queue_request_builder.h"
#include "domain/product_detail.h"
#include "domain/queue_request.h"
#include "ui/search_card_grid.h"
#include "ui/size_quantity_dialog.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vorn
{
class MainController;

// The request that waits for its product detail.
struct PendingDetailEntry
{
    QString product_id;
    QString name;
    std::optional<QString> image_url;
    ProductCardData card; // as double-clicked
};

// What the selection flow needs of the controller.
struct ProductSelectionPorts
{
    std::function<bool()> is_logged_in;
    // True when a background fetch started; its payload comes back through on_detail_result.
    std::function<bool(const QString &product_id)> fetch_product_detail_async;
    // False when the controller refused the item; it has said why.
    std::function<bool(const QueueRequest &request)> add_to_queue;
};

// The way from a double-clicked search card into the queue: asks for the product's detail behind a busy
// dialog, refuses products without storage sale, and turns the size dialog's choice into a queue item.
// One detail request at a time; a detail for any other product than the one waited for is dropped.
//
// Every dialog opens without a nested event loop: the busy dialog and the size dialog are application
// modal, the refusal box is window modal, and each reports back through signals.
class ProductSelection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductSelection)

public:
    // Dialogs open over `window`.
    ProductSelection(MainController &controller, QWidget *window);
    ProductSelection(ProductSelectionPorts ports, QWidget *window, std::function<QString()> new_uid = &new_queue_uid);
    ~ProductSelection() override;

    // For the search view's product_double_clicked.
    void handle_product_selection(const ProductCardData &card);
    // For the controller's detail_result_received.
    void on_detail_result(const ProductDetailPayload &payload);

    bool is_detail_loading() const { return m_detail_loading; }
    const std::optional<PendingDetailEntry> &pending_detail_entry() const { return m_pending_detail_entry; }
    QProgressDialog *detail_progress_dialog() const { return m_detail_progress_dialog; }
    SizeQuantityDialog *size_dialog() const { return m_size_dialog; }
    QMessageBox *refusal_box() const { return m_refusal_box; }

signals:
    // A line for the window's message label.
    void message(const QString &text);

private:
    void _start_detail_loading_dialog(const QString &name);
    void _reset_detail_loading_state();
    void _show_refusal(const QString &text);
    void _open_size_dialog(const PendingDetailEntry &pending, const QStringList &size_options);
    void _on_size_dialog_finished(const PendingDetailEntry &pending, const QStringList &size_options, int result,
                                  const std::vector<SizeSelection> &selections);

    ProductSelectionPorts m_ports;
    QPointer<QWidget> m_window;
    std::function<QString()> m_new_uid;

    bool m_detail_loading = false;
    QPointer<QProgressDialog> m_detail_progress_dialog;
    std::optional<PendingDetailEntry> m_pending_detail_entry;
    QPointer<SizeQuantityDialog> m_size_dialog;
    QPointer<QMessageBox> m_refusal_box;
};
} // namespace vorn
