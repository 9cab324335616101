#pragma once

#include "domain/size_selection.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace vorn
{
// Lets the seller pick one or more sizes of a product, each with a quantity. Every row offers the sizes
// that no other row has chosen; "+" adds a row while some size is still free, "-" removes the last row
// while there are two or more.
class SizeQuantityDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SizeQuantityDialog)

public:
    static constexpr int MIN_QUANTITY = 1;
    static constexpr int MAX_QUANTITY = 20;

    // An empty list offers the single size "FREE". The name is shown above the rows when not empty.
    explicit SizeQuantityDialog(const QStringList &sizes, QWidget *parent = nullptr,
                                const QString &product_name = QString());

    // For each row in order whose size text, trimmed, is not empty: that text and the row's quantity.
    std::vector<SizeSelection> get_all_selections() const;

    const QStringList &sizes() const { return m_sizes; }
    int row_count() const { return static_cast<int>(m_rows.size()); }
    QComboBox *row_combo(int row) const { return m_rows.at(static_cast<std::size_t>(row)).combo; }
    QSpinBox *row_spin(int row) const { return m_rows.at(static_cast<std::size_t>(row)).spin; }
    QPushButton *add_button() const { return m_add_button; }
    QPushButton *remove_button() const { return m_remove_button; }

private:
    struct Row
    {
        QHBoxLayout *layout = nullptr;
        QLabel *label = nullptr;
        QComboBox *combo = nullptr;
        QSpinBox *spin = nullptr;
    };

    void _handle_add_row();
    void _handle_remove_row();
    void _refresh_combo_options();
    void _update_row_buttons();
    QStringList _free_sizes() const;

    QStringList m_sizes;
    std::vector<Row> m_rows;
    QVBoxLayout *m_rows_layout = nullptr;
    QPushButton *m_add_button = nullptr;
    QPushButton *m_remove_button = nullptr;
};
} // namespace vorn
