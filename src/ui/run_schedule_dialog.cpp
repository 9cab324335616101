/*
 * Builds the dialog that asks for a start time and shows, in a sentence below the time field, the
 * day and time it falls on. A change in the field runs _update_when, which reads the injected
 * clock, asks RunSchedule for the next occurrence and rewrites the sentence. The dialog schedules
 * nothing itself; the choice is read through chosen_time().
 */
#include "ui/run_schedule_dialog.h"

#include "app/run_schedule.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <utility>

namespace vorn
{
namespace
{
const QString NOTE_TEXT =
    QStringLiteral("예약은 VORN이 켜져 있는 동안에만 유지됩니다. VORN을 닫으면 예약이 취소됩니다.\n"
                   "예약 시간에 '전체실행'을 누른 것과 똑같이 시작하므로, 그때 로그인되어 있고 대기열에 실행할 항목이 "
                   "있어야 합니다.");
} // namespace

RunScheduleDialog::RunScheduleDialog(std::function<QDateTime()> now, QWidget *parent)
    : QDialog(parent), m_now(std::move(now))
{
    setObjectName(QStringLiteral("run_schedule_dialog"));
    setWindowTitle(QStringLiteral("예약 실행"));

    auto *root = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("전체실행을 시작할 시각을 고르세요 (오늘 또는 내일)."), this);
    root->addWidget(prompt);

    m_time_edit = new QTimeEdit(this);
    m_time_edit->setObjectName(QStringLiteral("schedule_time_edit"));
    m_time_edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_time_edit->setWrapping(true);
    const QTime current = m_now().time();
    // Minutes and seconds are dropped before the hour is added, so 14:35 gives 15:00. QTime wraps
    // at midnight: 23:10 gives 00:00, which is then tomorrow's.
    m_time_edit->setTime(QTime(current.hour(), 0).addSecs(3600));
    root->addWidget(m_time_edit);

    m_when_label = new QLabel(this);
    m_when_label->setObjectName(QStringLiteral("schedule_when_label"));
    root->addWidget(m_when_label);

    auto *note = new QLabel(NOTE_TEXT, this);
    note->setObjectName(QStringLiteral("schedule_note_label"));
    note->setWordWrap(true);
    root->addWidget(note);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("dialog_buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("예약"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("취소"));
    root->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after both widgets exist and the first time is set, because _update_when uses the
    // label. That earlier setTime is therefore not seen here, and the call below fills the
    // sentence.
    connect(m_time_edit, &QTimeEdit::timeChanged, this, &RunScheduleDialog::_update_when);
    _update_when();
}

QTime RunScheduleDialog::chosen_time() const { return m_time_edit->time(); }

void RunScheduleDialog::set_chosen_time(const QTime &time) { m_time_edit->setTime(time); }

QString RunScheduleDialog::when_text() const { return m_when_label->text(); }

void RunScheduleDialog::_update_when()
{
    // The clock is read once, so that the due time and the day's name are judged from the same
    // moment even around midnight.
    const QDateTime now = m_now();
    const QDateTime due = RunSchedule::next_occurrence(now, chosen_time());
    const QString day = due.date() == now.date() ? QStringLiteral("오늘") : QStringLiteral("내일");
    m_when_label->setText(
        QStringLiteral("%1 %2에 전체실행을 시작합니다.").arg(day, due.toString(QStringLiteral("HH:mm:ss"))));
}
} // namespace vorn
