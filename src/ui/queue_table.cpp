#include "ui/queue_table.h"

#include "app/main_controller.h"
#include "app/run_schedule.h"
#include "app/unattended_run.h"
#include "domain/queue_item.h"
#include "ui/queue_row_texts.h"
#include "ui/queue_thumbnail_downloader.h"
#include "ui/run_schedule_dialog.h"
#include "ui/search_results_view.h"
#include "ui/thumbnail_cache.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace vorn
{
namespace
{
constexpr int SELECT_COLUMN_WIDTH = 50;
constexpr int THUMBNAIL_COLUMN_WIDTH = 80;
// Columns 2 to 7 share what columns 0 and 1 leave, by weight, each no narrower than its minimum.
constexpr int FIRST_WEIGHTED_COLUMN = QueueTable::NAME_COLUMN;
// Name, size, quantity, status, attempts, log and the error message, which gets its own share: a
// seller must read why an item waits.
constexpr std::array<int, 7> COLUMN_WEIGHTS{3, 1, 1, 1, 1, 3, 2};
// In the order of the weights. They add up to 930 pixels, which with the two fixed columns makes
// 1060.
constexpr std::array<int, 7> COLUMN_MINIMUMS{300, 60, 60, 90, 60, 200, 160};
// Must stay the sum of COLUMN_WEIGHTS (3+1+1+1+1+3+2); otherwise the shares would no longer add up
// to the width being divided.
constexpr int WEIGHT_TOTAL = 12;

const QString SCHEDULE_TEXT = QStringLiteral("예약 실행...");
const QString CANCEL_SCHEDULE_TEXT = QStringLiteral("예약 취소");

const QString EMPTY_QUEUE_HINT =
    QStringLiteral("제품 검색 후 아이템을 더블클릭하여 대기열에 추가하면 실행이 가능합니다.");

// The table picks whole rows and edits nothing, so the style's frame round the current cell means
// something only on a chosen row. Without one it would mark a cell nobody chose: the table makes the
// first cell current whenever it takes the focus, and the frame sat on the first row's tick box.
class ChosenRowFocusDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills the option from the cell first. Only this drawing option loses the
        // focus flag, so the current cell and keyboard movement stay as they are.
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->state.testFlag(QStyle::State_Selected))
            option->state.setFlag(QStyle::State_HasFocus, false);
    }
};

} // namespace

QueueTable::QueueTable(MainController &controller, SearchResultsView *search_view, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_search_view(search_view),
      m_downloader(new QueueThumbnailDownloader(THUMBNAIL_SIDE, {}, this))
{
    // The widths need the table and the thumbnail signal needs its receiver set up, so the
    // interface is built before either is used.
    _build_ui();
    connect(m_downloader, &QueueThumbnailDownloader::finished, this, &QueueTable::_on_thumbnail_loaded);
    apply_column_widths();
}

QueueTable::~QueueTable() = default;

void QueueTable::_build_table()
{
    // The column titles appear with the page (showEvent). A shown header is measured whenever the table
    // lays itself out, hidden page or not: at start-up that measured bold texts in fonts nothing else
    // on screen uses yet, some 7 ms before the window's first paint for a tab nobody has opened.
    m_table = new QTableWidget(this);
    m_table->horizontalHeader()->setVisible(false);
    m_table->setColumnCount(COLUMN_COUNT);
    m_table->setObjectName(QStringLiteral("queue_table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("선택"), QStringLiteral("썸네일"), QStringLiteral("상품명"),
                                        QStringLiteral("사이즈"), QStringLiteral("총 수량"),
                                        QStringLiteral("진행 상태"), QStringLiteral("시도 횟수"), QStringLiteral("LOG"),
                                        QStringLiteral("에러 메세지")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every column is sized by the width pass, the last one included.
    m_table->horizontalHeader()->setStretchLastSection(false);
    // A header's own minimum is its font's widest glyph, which in a Korean font (Windows draws the
    // header with one) is wider than the selection column: the width pass alone decides, so that the
    // columns fill the viewport exactly.
    m_table->horizontalHeader()->setMinimumSectionSize(SELECT_COLUMN_WIDTH);
    m_table->setIconSize(QSize(THUMBNAIL_SIDE, THUMBNAIL_SIDE));
    m_table->setItemDelegate(new ChosenRowFocusDelegate(m_table));
    m_table->viewport()->installEventFilter(this);
}

void QueueTable::_build_ui()
{
    auto *layout = new QVBoxLayout(this);

    m_summary_label = new QLabel(QStringLiteral("대기열이 비어 있습니다."), this);
    m_summary_label->setObjectName(QStringLiteral("queue_summary_label"));
    layout->addWidget(m_summary_label);

    _build_table();
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout();
    const auto add_button = [this, buttons](const QString &text, const char *name) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    m_run_selected_button = add_button(QStringLiteral("선택실행"), "run_selected_button");
    m_run_all_button = add_button(QStringLiteral("전체실행"), "run_all_button");
    m_delete_selected_button = add_button(QStringLiteral("선택삭제"), "delete_selected_button");
    m_delete_completed_button = add_button(QStringLiteral("완료삭제"), "delete_completed_button");
    m_delete_all_button = add_button(QStringLiteral("전체삭제"), "delete_all_button");
    // Shown while an item reads "확인 필요": the seller settles it after checking the site.
    m_settle_paid_button = add_button(QStringLiteral("결제 확인: 완료"), "settle_paid_button");
    m_settle_unpaid_button = add_button(QStringLiteral("결제 확인: 대기로"), "settle_unpaid_button");
    m_settle_paid_button->setToolTip(QStringLiteral("사이트에서 결제가 확인된 항목을 완료로 표시합니다."));
    m_settle_unpaid_button->setToolTip(QStringLiteral(
        "사이트에서 결제되지 않은 것을 확인한 항목을 대기로 되돌립니다. 다음 실행에서 다시 신청합니다."));
    m_settle_paid_button->hide();
    m_settle_unpaid_button->hide();
    m_stop_button = add_button(QStringLiteral("중단"), "stop_macro_button");
    m_stop_button->hide();
    // Stays visible and enabled during a run and while logged out: a schedule is set ahead of both, and
    // must be cancellable whatever the window shows.
    m_schedule_button = add_button(SCHEDULE_TEXT, "schedule_run_button");
    buttons->addStretch();
    layout->addLayout(buttons);

    m_macro_status_label = new QLabel(EMPTY_QUEUE_HINT, this);
    m_macro_status_label->setObjectName(QStringLiteral("macro_status_label"));
    layout->addWidget(m_macro_status_label);

    connect(m_run_selected_button, &QPushButton::clicked, this, &QueueTable::run_selected_items);
    connect(m_run_all_button, &QPushButton::clicked, this, &QueueTable::run_all_items);
    connect(m_delete_selected_button, &QPushButton::clicked, this, &QueueTable::delete_selected_items);
    connect(m_delete_completed_button, &QPushButton::clicked, this, &QueueTable::delete_completed_items);
    connect(m_delete_all_button, &QPushButton::clicked, this, &QueueTable::delete_all_items);
    connect(m_settle_paid_button, &QPushButton::clicked, this, [this] { settle_checked_items(true); });
    connect(m_settle_unpaid_button, &QPushButton::clicked, this, [this] { settle_checked_items(false); });
    connect(m_stop_button, &QPushButton::clicked, this, &QueueTable::stop_requested);
    connect(m_schedule_button, &QPushButton::clicked, this, &QueueTable::toggle_run_schedule);

    RunSchedule &schedule = m_controller.get_run_schedule();
    connect(&schedule, &RunSchedule::waiting_changed, this, &QueueTable::_on_schedule_waiting);
    connect(&schedule, &RunSchedule::countdown_changed, this, [this](const QString &text) {
        if (!m_controller.is_macro_running())
            m_macro_status_label->setText(text);
    });
    connect(&schedule, &RunSchedule::due, this, &QueueTable::_on_schedule_due);
    m_schedule_button->setText(schedule.is_waiting() ? CANCEL_SCHEDULE_TEXT : SCHEDULE_TEXT);
}

void QueueTable::set_start_macro(std::function<bool()> start_macro) { m_start_macro = std::move(start_macro); }

void QueueTable::set_download_options(PictureFetchOptions options) { m_downloader->set_options(std::move(options)); }

void QueueTable::rebuild(const QueueSnapshot &items)
{
    const int count = static_cast<int>(items.size());
    m_summary_label->setText(count > 0 ? QStringLiteral("대기열 %1건").arg(count)
                                       : QStringLiteral("대기열이 비어 있습니다."));
    m_tab_title = count > 0 ? QStringLiteral("대기열(%1)").arg(count) : QStringLiteral("대기열");
    emit tab_title_changed(m_tab_title);

    m_table->setUpdatesEnabled(false);
    m_table->setRowCount(count);
    RowFonts fonts{QApplication::palette(), m_table->font(), m_table->font()};
    fonts.bold.setBold(true);
    fonts.struck.setStrikeOut(true);
    const int default_height = m_table->verticalHeader()->defaultSectionSize();
    std::optional<int> first_in_progress;
    bool any_needs_check = false;

    for (int row = 0; row < count; ++row)
    {
        const QueueItem &record = items[static_cast<std::size_t>(row)];

        auto *tick = new QTableWidgetItem();
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        tick->setCheckState(Qt::Unchecked);
        m_table->setItem(row, SELECT_COLUMN, tick);
        m_table->setItem(row, THUMBNAIL_COLUMN, new QTableWidgetItem());

        const QString image_url = QString::fromStdString(record.image_url().value_or(std::string()));
        if (!image_url.trimmed().isEmpty())
        {
            _set_thumbnail(row, image_url);
            m_table->setRowHeight(row, THUMBNAIL_ROW_HEIGHT);
        }
        else if (m_table->rowHeight(row) != default_height)
        {
            m_table->setRowHeight(row, default_height);
        }

        const std::array<QString, 7> texts = queue_row_texts(record);
        const QString &status = texts[STATUS_COLUMN - NAME_COLUMN];
        for (std::size_t i = 0; i < texts.size(); ++i)
            m_table->setItem(row, NAME_COLUMN + static_cast<int>(i), new QTableWidgetItem(texts[i]));
        if (record.needs_check())
        {
            any_needs_check = true;
            m_table->item(row, STATUS_COLUMN)->setToolTip(texts.back());
            m_table->item(row, TOAST_COLUMN)->setToolTip(texts.back());
        }

        if (status == QStringLiteral("실패") || status == QStringLiteral("오류"))
        {
            const QString last_error = QString::fromStdString(record.last_error());
            if (!last_error.isEmpty())
                m_table->item(row, STATUS_COLUMN)->setToolTip(last_error);
        }

        _style_row(row, record, fonts);
        if (!first_in_progress && record.status() == QueueStatus::in_progress)
            first_in_progress = row;
    }
    m_table->setUpdatesEnabled(true);
    m_settle_paid_button->setVisible(any_needs_check);
    m_settle_unpaid_button->setVisible(any_needs_check);

    if (first_in_progress)
        m_table->selectRow(*first_in_progress);
    if (!m_controller.is_macro_running())
        m_macro_status_label->setText(_idle_status_text(count));
    _update_action_buttons_enabled(m_controller.is_logged_in(), count > 0);
}

QString QueueTable::_idle_status_text(int count) const
{
    const RunSchedule &schedule = m_controller.get_run_schedule();
    // A waiting schedule goes before the queue's state, so a rebuild does not wipe the countdown
    // from the label.
    if (schedule.is_waiting())
        return schedule.countdown_text();
    return count > 0 ? QStringLiteral("대기열 준비 완료") : EMPTY_QUEUE_HINT;
}

void QueueTable::apply_state(bool logged_in, bool macro_running)
{
    m_macro_running = macro_running;
    // The exchange uses up the postponed start, so one due time starts at most one run. The zero
    // timer lets the code that reported the end of the last run finish before the next one begins.
    if (!macro_running && std::exchange(m_start_after_run, false))
        QTimer::singleShot(0, this, &QueueTable::_start_due_run);
    _update_action_buttons_enabled(logged_in, m_controller.get_queue_manager().count() > 0);
}

void QueueTable::_update_action_buttons_enabled(bool logged_in, bool has_items)
{
    // Running needs a login, items and no run at work; deleting needs only the last two, so a
    // logged-out seller can still clear the queue.
    const bool can_run = logged_in && has_items && !m_macro_running;
    const bool can_delete = has_items && !m_macro_running;
    m_run_selected_button->setEnabled(can_run);
    m_run_all_button->setEnabled(can_run);
    m_delete_selected_button->setEnabled(can_delete);
    m_delete_all_button->setEnabled(can_delete);
}

void QueueTable::show_running_buttons(bool running)
{
    // The settle buttons are not touched, since they follow the items through rebuild.
    m_run_selected_button->setVisible(!running);
    m_run_all_button->setVisible(!running);
    m_delete_selected_button->setVisible(!running);
    m_delete_all_button->setVisible(!running);
    m_stop_button->setVisible(running);
}

void QueueTable::set_macro_status_text(const QString &text) { m_macro_status_label->setText(text); }

bool QueueTable::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and goes on to the base class, so the table still handles its own
    // resize.
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        apply_column_widths();
    return QWidget::eventFilter(watched, event);
}

void QueueTable::showEvent(QShowEvent *event)
{
    m_table->horizontalHeader()->setVisible(true);
    QWidget::showEvent(event);
}

void QueueTable::apply_column_widths() { apply_column_widths(m_table->viewport()->width()); }

void QueueTable::apply_column_widths(int viewport_width)
{
    // Before the first layout there may be no width to divide.
    if (viewport_width <= 0)
        return;
    m_table->setColumnWidth(SELECT_COLUMN, SELECT_COLUMN_WIDTH);
    m_table->setColumnWidth(THUMBNAIL_COLUMN, THUMBNAIL_COLUMN_WIDTH);
    const int remain = std::max(0, viewport_width - SELECT_COLUMN_WIDTH - THUMBNAIL_COLUMN_WIDTH);
    std::array<int, COLUMN_WEIGHTS.size()> widths{};
    int used = 0;
    for (std::size_t i = 0; i < widths.size(); ++i)
    {
        // With a viewport of 1335 pixels, 1205 remain and the shares are 301, 100, 100, 100, 100,
        // 301 and 200. They add up to 1202, and the 3 pixels lost to whole-number division are
        // added below. With 930 pixels, 800 remain but the minimums raise the sum to 948, so the
        // remainder is -148.
        widths[i] = std::max(COLUMN_MINIMUMS[i], remain * COLUMN_WEIGHTS[i] / WEIGHT_TOTAL);
        used += widths[i];
    }
    // The remainder, negative when the minimums overflow the viewport, goes to one column; a width that
    // ends up negative is not applied, so that column keeps what it had.
    widths[FIRST_VARIABLE_COLUMN - FIRST_WEIGHTED_COLUMN] += remain - used;
    for (std::size_t i = 0; i < widths.size(); ++i)
    {
        if (widths[i] >= 0)
            m_table->setColumnWidth(FIRST_WEIGHTED_COLUMN + static_cast<int>(i), widths[i]);
    }
}

QList<int> QueueTable::selected_row_indices() const
{
    // The rows come out in ascending order and are positions in the queue as it was last drawn.
    QList<int> rows;
    for (int row = 0; row < m_table->rowCount(); ++row)
    {
        const QTableWidgetItem *tick = m_table->item(row, SELECT_COLUMN);
        if (tick && tick->checkState() == Qt::Checked)
            rows.append(row);
    }
    return rows;
}

// The function given by the owner goes first, so a start from here can pass through the owner's
// own steps; without one the controller is called directly.
bool QueueTable::_start_macro() { return m_start_macro ? m_start_macro() : m_controller.start_macro(); }

void QueueTable::run_selected_items()
{
    const QList<int> rows = selected_row_indices();
    if (rows.isEmpty())
    {
        emit message(QStringLiteral("선택된 항목이 없습니다."));
        return;
    }
    // Rows become uids at once, because positions can shift once the queue changes, while a uid
    // stays with its item.
    const QueueSnapshot snapshot = m_controller.get_queue_manager().items();
    QStringList uids;
    for (const int row : rows)
    {
        // The queue may have become shorter than the table that was ticked; such rows are passed
        // over.
        if (row >= static_cast<int>(snapshot.size()))
            continue;
        const std::string &uid = snapshot[static_cast<std::size_t>(row)].queue_uid();
        // One item without a uid stops the whole request. The filter has not been touched at this
        // point, so nothing needs undoing.
        if (uid.empty())
        {
            emit message(QStringLiteral("선택된 항목에 고유 ID가 없어 실행할 수 없습니다. 항목을 다시 추가하세요."));
            return;
        }
        if (const QString text = QString::fromStdString(uid); !uids.contains(text))
            uids.append(text);
    }
    if (uids.isEmpty())
    {
        emit message(QStringLiteral("실행할 선택 항목을 찾지 못했습니다."));
        return;
    }
    // The filter must be in place before the start. If the start is refused it is removed again,
    // so that it cannot narrow a later run.
    m_controller.set_queue_run_filter(uids);
    emit message(QStringLiteral("선택된 %1개 항목만 실행합니다.").arg(uids.size()));
    if (!_start_macro())
        m_controller.set_queue_run_filter(std::nullopt);
}

bool QueueTable::run_all_items()
{
    if (m_controller.get_queue_manager().count() == 0)
    {
        emit message(QStringLiteral("실행할 항목이 없습니다."));
        return false;
    }
    // Clears what an earlier run of selected items may have left, so the whole queue is meant.
    m_controller.set_queue_run_filter(std::nullopt);
    return _start_macro();
}

void QueueTable::toggle_run_schedule()
{
    RunSchedule &schedule = m_controller.get_run_schedule();
    // One button does both jobs: while a schedule waits, a click cancels it and no dialog opens.
    if (schedule.is_waiting())
    {
        schedule.cancel();
        emit message(QStringLiteral("예약 실행을 취소했습니다."));
        return;
    }
    // Not exec(): no nested event loop; the window and a run go on while the seller picks a time.
    auto *dialog = new RunScheduleDialog([&schedule] { return schedule.now(); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        RunSchedule &target = m_controller.get_run_schedule();
        const QDateTime due = target.schedule(dialog->chosen_time());
        // The day is judged when the dialog is accepted, not when it opened. A due time of 00:10
        // accepted at 23:50 has another date and reads "내일".
        const QString day = due.date() == target.now().date() ? QStringLiteral("오늘") : QStringLiteral("내일");
        emit message(
            QStringLiteral("예약 실행을 설정했습니다: %1 %2").arg(day, due.toString(QStringLiteral("HH:mm:ss"))));
    });
    dialog->open();
}

void QueueTable::_on_schedule_waiting(bool waiting)
{
    m_schedule_button->setText(waiting ? CANCEL_SCHEDULE_TEXT : SCHEDULE_TEXT);
    // When waiting ends, the countdown in the label is out of date and gives way to the idle text.
    // When it begins, countdown_changed supplies the text.
    if (!waiting && !m_controller.is_macro_running())
        m_macro_status_label->setText(_idle_status_text(m_controller.get_queue_manager().count()));
}

void QueueTable::_on_schedule_due()
{
    if (m_controller.is_macro_running())
    {
        // Refused now, the schedule would be used up by a run that happens to work at its time.
        m_start_after_run = true;
        emit message(QStringLiteral("예약 시간이 되었지만 실행 중인 매크로가 있어, 끝나면 전체실행을 시작합니다."));
        return;
    }
    _start_due_run();
}

void QueueTable::_start_due_run()
{
    emit message(QStringLiteral("예약 시간이 되어 전체실행을 시작합니다."));
    // Exactly what the "전체실행" button does, with its checks and messages.
    if (run_all_items())
        return;
    // Nobody may be at the computer to read the message line.
    QString reason = QStringLiteral("매크로를 시작하지 못했습니다. VORN 창의 메시지를 확인하세요.");
    // The reason is worked out after the refusal, in the order a start would fail: first the empty
    // queue, which run_all_items checks itself, then the missing login. Anything else keeps the
    // general text.
    if (m_controller.get_queue_manager().count() == 0)
        reason = QStringLiteral("실행할 항목이 없습니다.");
    else if (!m_controller.is_logged_in())
        reason = QStringLiteral("KREAM 계정 로그인이 필요합니다.");
    m_controller.unattended_run().tell_scheduled_start_refused(reason);
}

void QueueTable::delete_selected_items()
{
    QList<int> rows = selected_row_indices();
    if (rows.isEmpty())
    {
        emit message(QStringLiteral("선택된 항목이 없습니다."));
        return;
    }
    // Each removal rebuilds the table (and clears its ticks), so the rows are taken first, highest first so
    // that the positions below stay valid.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    QueueManager &queue = m_controller.get_queue_manager();
    for (const int row : rows)
        queue.remove_at(row);
    emit message(QStringLiteral("선택된 %1개 항목 삭제").arg(rows.size()));
}

void QueueTable::delete_completed_items()
{
    QueueManager &queue = m_controller.get_queue_manager();
    // The positions are collected from a snapshot, so the removals below do not disturb the search
    // for completed items.
    const QueueSnapshot snapshot = queue.items();
    if (snapshot.empty())
    {
        emit message(QStringLiteral("삭제할 항목이 없습니다."));
        return;
    }
    QList<int> completed;
    for (std::size_t i = 0; i < snapshot.size(); ++i)
    {
        if (snapshot[i].is_completed())
            completed.append(static_cast<int>(i));
    }
    if (completed.isEmpty())
    {
        emit message(QStringLiteral("완료된 항목이 없습니다."));
        return;
    }
    // Collected in ascending order and removed from the back, so the positions still to come stay
    // valid.
    for (auto position = completed.crbegin(); position != completed.crend(); ++position)
        queue.remove_at(*position);
    emit message(QStringLiteral("완료된 %1개 항목 삭제").arg(completed.size()));
}

void QueueTable::settle_checked_items(bool paid)
{
    const QueueSnapshot snapshot = m_controller.get_queue_manager().items();
    QList<int> rows = selected_row_indices();
    // Without a tick the current row counts as the choice, so clicking a row is enough. Ticks,
    // when there are some, take its place entirely.
    if (rows.isEmpty() && m_table->currentRow() >= 0)
        rows.append(m_table->currentRow());
    QStringList uids;
    for (const int row : rows)
    {
        // Ticked items in another state are passed over silently; the message below appears only
        // when none of the chosen rows needs checking.
        if (row >= 0 && static_cast<std::size_t>(row) < snapshot.size() && snapshot[std::size_t(row)].needs_check())
            uids.append(QString::fromStdString(snapshot[std::size_t(row)].queue_uid()));
    }
    if (uids.isEmpty())
    {
        emit message(QStringLiteral("정리할 '확인 필요' 항목을 선택하세요."));
        return;
    }
    // By uid: each settling rebuilds the table.
    for (const QString &uid : uids)
        m_controller.settle_payment_check(uid, paid ? MainController::PaymentCheck::paid
                                                    : MainController::PaymentCheck::not_paid);
}

void QueueTable::delete_all_items()
{
    QueueManager &queue = m_controller.get_queue_manager();
    // Checked first so that an empty queue gets its own message and is not cleared again.
    if (queue.count() == 0)
    {
        emit message(QStringLiteral("삭제할 항목이 없습니다."));
        return;
    }
    queue.clear();
    emit message(QStringLiteral("전체 대기열 삭제"));
}
} // namespace vorn
