#pragma once

#include "app/queue_manager.h"
#include "ui/thumbnail_cache.h"

#include <QBrush>
#include <QHash>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QImage;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vorn
{
class MainController;
class QueueThumbnailDownloader;
class SearchResultsView;

// The "대기열" tab: the queue summary, the queue table (one row per queue item, rebuilt from every
// snapshot the queue announces), the run and delete buttons with the stop button, and the macro status
// line. It keeps no queue data of its own apart from the thumbnails it has seen.
//
// Everything runs on the interface thread; only thumbnail downloads run elsewhere, one per address at a
// time, and hand their pictures back here.
class QueueTable final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueTable)

public:
    enum Column
    {
        SELECT_COLUMN = 0,
        THUMBNAIL_COLUMN,
        NAME_COLUMN,
        SIZE_COLUMN,
        QUANTITY_COLUMN,
        STATUS_COLUMN,
        ATTEMPTS_COLUMN,
        LOG_COLUMN,
        TOAST_COLUMN,
        COLUMN_COUNT,
    };
    // The column that absorbs the rounding remainder of the width pass.
    static constexpr int FIRST_VARIABLE_COLUMN = SIZE_COLUMN;
    static constexpr int THUMBNAIL_SIDE = 70;
    static constexpr int THUMBNAIL_ROW_HEIGHT = 120;
    static constexpr double LUMINANCE_DARK_THRESHOLD = 0.5;

    // `search_view` offers its memory cache of card pictures; it may be null.
    QueueTable(MainController &controller, SearchResultsView *search_view, QWidget *parent = nullptr);
    ~QueueTable() override;

    // The window's start_macro (it checks the login and the queue and updates the labels). Until one is
    // set, the controller's start_macro is called.
    void set_start_macro(std::function<bool()> start_macro);

    // Replaces every row with the snapshot's items; connected to the controller's queue_changed.
    void rebuild(const vorn::QueueSnapshot &items);

    // Run buttons enabled exactly when logged in, the queue has items and no macro runs; "선택삭제" and
    // "전체삭제" exactly when the queue has items and no macro runs; "완료삭제" is never touched. The macro
    // state given here is the one later rebuilds use. Visibility is show_running_buttons' business.
    void apply_state(bool logged_in, bool macro_running);
    // The running set ("중단") or the idle set (run and delete buttons); "완료삭제" always stays.
    void show_running_buttons(bool running);
    void set_macro_status_text(const QString &text);

    // Sizes the columns to fill the viewport width; runs by itself whenever the viewport resizes.
    void apply_column_widths();
    void apply_column_widths(int viewport_width);

    // Rows, ascending, whose tick box in the first column is ticked.
    QList<int> selected_row_indices() const;
    QString tab_title() const { return m_tab_title; }

    // The picture downloads' options (the CA bundle); the time-out stays the table's own.
    void set_download_options(PictureFetchOptions options);

    // The colour of a row's text, bold or struck through: from the item's status, or for a word of an
    // older version's file (not one of today's statuses), from that word.
    enum class RowTone
    {
        plain,
        in_progress,
        failed,
        stopped,
        completed,
    };
    struct RowStyle
    {
        RowTone tone = RowTone::plain;
        bool bold = false;
        bool struck = false;
    };
    static RowStyle row_style(const QueueItem &item);
    // The foreground brush of a tone for `palette`; nothing for the default colour.
    static std::optional<QBrush> tone_brush(RowTone tone, const QPalette &palette);
    // Relative luminance of an sRGB colour, 0 (black) to 1 (white).
    static double relative_luminance(const QColor &colour);

public slots:
    void run_selected_items();
    // Whether the run was started.
    bool run_all_items();
    void delete_selected_items();
    void delete_completed_items();
    void delete_all_items();
    // The seller's verdict on the ticked "확인 필요" items (the current row when none is ticked), after
    // checking the site: paid ("완료") or not paid (back to "대기").
    void settle_checked_items(bool paid);
    // "예약 실행...": asks for a time and sets the schedule; while one waits the same button is
    // "예약 취소" and drops it.
    void toggle_run_schedule();

signals:
    // A line for the window's message label.
    void message(const QString &text);
    void tab_title_changed(const QString &title);
    // "중단" was clicked.
    void stop_requested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _build_ui();
    void _build_table();
    void _update_action_buttons_enabled(bool logged_in, bool has_items);
    // What a rebuild paints every row's cells with, made once for all of them.
    struct RowFonts
    {
        QPalette palette;
        QFont bold;
        QFont struck;
    };
    // Gives the row's cells the tone and the font of its item's status.
    void _style_row(int row, const QueueItem &record, const RowFonts &fonts);
    void _set_thumbnail(int row, const QString &url);
    const QPixmap &_thumbnail_icon(const QString &url);
    void _remember_thumbnail(const QString &url, const QPixmap &pixmap, const QPixmap &icon);
    void _on_thumbnail_loaded(const QString &url, const QImage &image, const QImage &icon, bool from_disk);
    bool _start_macro();
    void _on_schedule_waiting(bool waiting);
    void _on_schedule_due();
    // The schedule's start: "전체실행", and the seller told when it is refused.
    void _start_due_run();
    // What the status line shows while no macro runs.
    QString _idle_status_text(int count) const;

    MainController &m_controller;
    QPointer<SearchResultsView> m_search_view;
    std::function<bool()> m_start_macro;
    bool m_macro_running = false;
    // A schedule came due while a run worked: its start follows that run's end.
    bool m_start_after_run = false;
    QString m_tab_title;

    QLabel *m_summary_label = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_run_selected_button = nullptr;
    QPushButton *m_run_all_button = nullptr;
    QPushButton *m_delete_selected_button = nullptr;
    QPushButton *m_delete_completed_button = nullptr;
    QPushButton *m_settle_paid_button = nullptr;
    QPushButton *m_settle_unpaid_button = nullptr;
    QPushButton *m_delete_all_button = nullptr;
    QPushButton *m_stop_button = nullptr;
    QPushButton *m_schedule_button = nullptr;
    QLabel *m_macro_status_label = nullptr;

    // Pictures as decoded, for the life of the table; and the same scaled for a cell, so that a rebuild
    // does not rescale every picture again.
    QHash<QString, QPixmap> m_thumb_mem;
    QHash<QString, QPixmap> m_thumb_icons;
    QSet<QString> m_thumb_loading;
    QueueThumbnailDownloader *m_downloader = nullptr;
};
} // namespace vorn
