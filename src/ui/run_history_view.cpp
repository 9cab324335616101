#include "ui/run_history_view.h"

#include "app/history/run_history_loader.h"
#include "ui/run_history_chart.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>

namespace vorn
{
namespace
{
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString duration_text(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("-");
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (hours > 0)
        return QStringLiteral("%1시간 %2분").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1분 %2초").arg(minutes).arg(seconds % 60);
    return QStringLiteral("%1초").arg(seconds);
}

QTableWidget *make_table(const QString &name, const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

void put_row(QTableWidget *table, int row, const QStringList &cells)
{
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(cells[column]));
}
} // namespace

RunHistoryView::RunHistoryView(const QString &folder, QWidget *parent)
    : QDialog(parent), m_loader(new RunHistoryLoader(folder, this))
{
    setObjectName(QStringLiteral("run_history_view"));
    setWindowTitle(QStringLiteral("실행 기록"));
    resize(1100, 760);

    auto *root = new QVBoxLayout(this);
    m_status = new QLabel(QStringLiteral("실행 보고서를 읽는 중…"), this);
    m_status->setObjectName(QStringLiteral("history_status_label"));
    root->addWidget(m_status);

    m_chart = new RunHistoryChart(this);
    root->addWidget(m_chart);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    m_runs = make_table(QStringLiteral("history_runs_table"),
                        {QStringLiteral("시작"), QStringLiteral("종료"), QStringLiteral("종료 사유"),
                         QStringLiteral("완료"), QStringLiteral("확인 필요"), QStringLiteral("거절"),
                         QStringLiteral("시도"), QStringLiteral("소요 시간")},
                        splitter);
    m_items = make_table(QStringLiteral("history_items_table"),
                         {QStringLiteral("상품 ID"), QStringLiteral("상품명"), QStringLiteral("사이즈/수량"),
                          QStringLiteral("회차"), QStringLiteral("토스트 수"), QStringLiteral("마지막 토스트"),
                          QStringLiteral("완료까지(초)"), QStringLiteral("최종 상태")},
                         splitter);
    // Widths set once from the font: sizing to contents would visit every one of a thousand rows.
    const int stamp = fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
    const int count = fontMetrics().horizontalAdvance(QStringLiteral("확인 필요")) + 24;
    for (int column = 0; column < m_runs->columnCount(); ++column)
        m_runs->setColumnWidth(column, column < 2 ? stamp : column == 2 ? count + 30 : count);
    const int item_widths[] = {90, 300, 100, 60, 70, 240, 90};
    for (int column = 0; column < int(std::size(item_widths)); ++column)
        m_items->setColumnWidth(column, item_widths[column]);
    splitter->addWidget(m_runs);
    splitter->addWidget(m_items);
    root->addWidget(splitter, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_reload = buttons->addButton(QStringLiteral("새로 고침"), QDialogButtonBox::ActionRole);
    m_reload->setObjectName(QStringLiteral("history_reload_button"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("닫기"));
    root->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_reload, &QPushButton::clicked, this, &RunHistoryView::reload);
    connect(m_loader, &RunHistoryLoader::loaded, this, &RunHistoryView::_show_history);
    connect(m_runs, &QTableWidget::currentCellChanged, this, [this](int row) { _show_run(row); });
    reload();
}

RunHistoryView::~RunHistoryView() = default;

void RunHistoryView::reload()
{
    m_reload->setEnabled(false);
    m_loader->reload();
}

void RunHistoryView::_show_history(const RunHistory &history)
{
    m_history = history;
    m_reload->setEnabled(true);
    m_chart->set_days(m_history.days);
    m_runs->setUpdatesEnabled(false);
    m_runs->clearContents();
    m_runs->setRowCount(static_cast<int>(m_history.runs.size()));
    for (int row = 0; row < m_runs->rowCount(); ++row)
    {
        const RunHistoryEntry &run = m_history.runs[static_cast<std::size_t>(row)];
        put_row(m_runs, row,
                {run.started.toString(TIME_FORMAT), run.ended.toString(TIME_FORMAT), run.ending,
                 QString::number(run.confirmed), QString::number(run.needs_check), QString::number(run.refused),
                 QString::number(run.attempts), duration_text(run.duration_seconds())});
    }
    m_runs->setUpdatesEnabled(true);
    QString status = QStringLiteral("실행 %1회").arg(m_history.runs.size());
    if (m_history.skipped > 0)
        status += QStringLiteral(" · 읽지 못한 보고서 %1개 (로그 참고)").arg(m_history.skipped);
    m_status->setText(status);
    if (m_runs->rowCount() > 0)
        m_runs->selectRow(0);
    else
        _show_run(-1);
    emit history_shown();
}

void RunHistoryView::_show_run(int row)
{
    m_items->clearContents();
    if (row < 0 || row >= static_cast<int>(m_history.runs.size()))
    {
        m_items->setRowCount(0);
        return;
    }
    const RunHistoryEntry &run = m_history.runs[static_cast<std::size_t>(row)];
    m_items->setRowCount(static_cast<int>(run.rows.size()));
    for (int item = 0; item < m_items->rowCount(); ++item)
    {
        const RunReportRow &line = run.rows[static_cast<std::size_t>(item)];
        put_row(m_items, item,
                {line.product_id, line.name, line.sizes, QString::number(line.turns), QString::number(line.toasts),
                 line.last_toast,
                 line.seconds_to_complete ? QString::number(*line.seconds_to_complete, 'f', 1) : QString(),
                 line.status});
    }
}
} // namespace vorn
