#pragma once

#include <QDateTime>
#include <QDialog>
#include <QTime>

#include <functional>

class QLabel;
class QTimeEdit;

namespace vorn
{
// Asks for the time of day at which the whole queue should run: today when the time is still ahead,
// else tomorrow, which the dialog says as the time is changed. It also says that closing VORN drops
// the schedule.
class RunScheduleDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunScheduleDialog)

public:
    // `now` is the clock the schedule runs on. The time starts at the next full hour.
    explicit RunScheduleDialog(std::function<QDateTime()> now, QWidget *parent = nullptr);

    QTime chosen_time() const;
    void set_chosen_time(const QTime &time);
    // "오늘 09:00:00에 전체실행을 시작합니다." or the same with "내일".
    QString when_text() const;

private:
    void _update_when();

    std::function<QDateTime()> m_now;
    QTimeEdit *m_time_edit = nullptr;
    QLabel *m_when_label = nullptr;
};
} // namespace vorn
