/*
 * Carries one double-clicked product card through a chain of signals to a queue request. A card
 * that passes the checks is remembered as the pending entry, a busy dialog opens and the detail is
 * requested; the matching result closes that dialog and leads to an error line, a refusal box or
 * the size dialog, whose acceptance builds the request. The pending entry and the loading flag are
 * set before the fetch and cleared together, so the next card can be taken as soon as a result has
 * arrived or the fetch was refused.
 */
#include "ui/product_selection.h"

#include "app/main_controller.h"
#include "domain/queue_item.h"
#include "domain/size_selection.h"
#include "platform/logger.h"

#include <QMessageBox>
#include <QProgressDialog>

#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.product_selection");

// The offered sizes of a detail: its non-empty labels, or the single size "FREE".
QStringList size_options_of(const ProductDetailResult &detail)
{
    // The list is never empty, so the size dialog has at least one size to offer: {"", "270"}
    // gives {"270"}, and {""} gives the single free size.
    QStringList options;
    for (const QString &size : detail.sizes)
        if (!size.isEmpty())
            options.push_back(size);
    if (options.isEmpty())
        options.push_back(QString::fromLatin1(FREE_SIZE));
    return options;
}
} // namespace

// The three ports hold the controller by reference, so it must outlive this object.
ProductSelection::ProductSelection(MainController &controller, QWidget *window)
    : ProductSelection(ProductSelectionPorts{
                           [&controller] { return controller.is_logged_in(); },
                           [&controller](const QString &id) { return controller.fetch_product_detail_async(id); },
                           [&controller](const QueueRequest &request) { return controller.add_to_queue(request); },
                       },
                       window)
{}

ProductSelection::ProductSelection(ProductSelectionPorts ports, QWidget *window, std::function<QString()> new_uid)
    : QObject(window), m_ports(std::move(ports)), m_window(window), m_new_uid(std::move(new_uid))
{}

ProductSelection::~ProductSelection()
{
    // Dialogs parented to the window would otherwise outlive the flow they report to.
    delete m_detail_progress_dialog.data();
    // Either pointer may be null by now, and deleting null does nothing. The refusal box is left
    // out because it reports nothing back and deletes itself when closed.
    delete m_size_dialog.data();
}

void ProductSelection::handle_product_selection(const ProductCardData &card)
{
    if (!m_ports.is_logged_in())
    {
        emit message(QStringLiteral("로그인 후 대기열에 추가할 수 있습니다."));
        return;
    }
    // The trimmed id is the one requested and stored, and on_detail_result compares the payload's
    // id with it exactly.
    const QString product_id = card.product_id.trimmed();
    if (product_id.isEmpty())
    {
        emit message(QStringLiteral("유효한 제품 ID를 찾을 수 없습니다."));
        return;
    }
    // The translated name wins, then the original one, then a general word, so the messages and
    // the dialogs have a name to show.
    const QString name = !card.translated_name.isEmpty()                        ? card.translated_name
                         : card.original_name && !card.original_name->isEmpty() ? *card.original_name
                                                                                : QStringLiteral("상품");
    if (m_detail_loading)
    {
        emit message(QStringLiteral("다른 상품 정보를 불러오는 중입니다. 잠시만 기다려주세요."));
        return;
    }

    // The entry and the busy dialog come before the fetch, so a result finds its entry however
    // soon it arrives. When the fetch does not start, both are taken back below; otherwise the
    // loading flag would block every later card.
    m_pending_detail_entry = PendingDetailEntry{product_id, name, card.image_url, card};
    _start_detail_loading_dialog(name);
    emit message(QStringLiteral("'%1' 상세 정보를 불러오는 중입니다...").arg(name));

    if (!m_ports.fetch_product_detail_async(product_id))
    {
        emit message(QStringLiteral("다른 상품 정보를 불러오는 중입니다. 잠시 후 다시 시도해주세요."));
        m_pending_detail_entry.reset();
        _reset_detail_loading_state();
    }
}

void ProductSelection::_start_detail_loading_dialog(const QString &name)
{
    m_detail_loading = true;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    auto *dialog = new QProgressDialog(QStringLiteral("'%1' 상세 정보를 불러오는 중입니다...").arg(name), QString(), 0,
                                       0, m_window);
    dialog->setObjectName(QStringLiteral("detail_progress_dialog"));
    dialog->setWindowTitle(QStringLiteral("상품 정보 로딩"));
    dialog->setCancelButton(nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Zero shows the dialog at once instead of after Qt's usual delay. With automatic closing and
    // resetting off, it stays until _reset_detail_loading_state takes it down.
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->show();
    m_detail_progress_dialog = dialog;
}

void ProductSelection::_reset_detail_loading_state()
{
    m_detail_loading = false;
    if (QProgressDialog *dialog = m_detail_progress_dialog)
    {
        // The member is cleared first, so a second call finds nothing to close. Hiding takes
        // effect at once, while the deletion waits for the event loop.
        m_detail_progress_dialog = nullptr;
        dialog->hide();
        dialog->deleteLater();
    }
}

void ProductSelection::on_detail_result(const ProductDetailPayload &payload)
{
    const QString &product_id = payload.product_id();
    if (!m_pending_detail_entry || product_id != m_pending_detail_entry->product_id)
    {
        VLOG_DEBUG(log, "Detail result for a product not waited for ignored: {}", product_id.toStdString());
        return;
    }
    // The entry is moved out and the loading state ended before the outcome is looked at, so every
    // path below leaves the flow ready for another card. The reset is still needed: an optional
    // that was moved from keeps holding a value.
    const PendingDetailEntry pending = std::move(*m_pending_detail_entry);
    m_pending_detail_entry.reset();
    _reset_detail_loading_state();

    if (payload.error)
    {
        emit message(QStringLiteral("상세 정보를 불러오지 못했습니다: %1").arg(*payload.error));
        return;
    }
    const ProductDetailResult &detail = payload.detail;
    if (!detail.storage_sale_available)
    {
        const std::optional<QString> &reason = detail.storage_sale_message;
        _show_refusal(reason && !reason->isEmpty() ? *reason : QStringLiteral("보관 판매를 지원하지 않는 상품입니다."));
        return;
    }
    _open_size_dialog(pending, size_options_of(detail));
}

void ProductSelection::_show_refusal(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("보관 판매 불가"), text, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("storage_sale_refusal_box"));
    // The reason can come from the product detail; as plain text, markup in it is shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    m_refusal_box = box;
    emit message(text);
}

void ProductSelection::_open_size_dialog(const PendingDetailEntry &pending, const QStringList &size_options)
{
    const QString name = pending.name.isEmpty() ? QStringLiteral("상품") : pending.name;
    auto *dialog = new SizeQuantityDialog(size_options, m_window, name);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The entry and the sizes are captured by copy, because the caller's local values are gone
    // when the dialog finishes. deleteLater only schedules the deletion, so the selections can
    // still be read in the next statement.
    connect(dialog, &QDialog::finished, this, [this, dialog, pending, size_options](int result) {
        dialog->deleteLater();
        _on_size_dialog_finished(pending, size_options, result, dialog->get_all_selections());
    });
    m_size_dialog = dialog;
    dialog->show();
}

void ProductSelection::_on_size_dialog_finished(const PendingDetailEntry &pending, const QStringList &size_options,
                                                int result, const std::vector<SizeSelection> &selections)
{
    const QString name = pending.name.isEmpty() ? QStringLiteral("상품") : pending.name;
    if (result != QDialog::Accepted)
    {
        emit message(QStringLiteral("대기열 추가를 취소했습니다."));
        return;
    }
    if (selections.empty())
    {
        emit message(QStringLiteral("선택된 사이즈가 없어 대기열에 추가하지 않았습니다."));
        return;
    }
    // The uid is made only here, so a cancelled or empty choice uses none.
    const QueueRequest request =
        build_queue_request(pending.product_id, name, pending.image_url, size_options, selections, m_new_uid());
    // A refusal has already been reported by the controller, and stays the last word.
    if (!m_ports.add_to_queue(request))
        return;
    // The count is of chosen sizes, not pieces. Both texts go into one arg call, so a "%2" inside
    // a product name is left alone.
    emit message(QStringLiteral("대기열에 '%1' 추가 (%2개 사이즈)").arg(name, QString::number(selections.size())));
}
} // namespace vorn
