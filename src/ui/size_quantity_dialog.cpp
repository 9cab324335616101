/*
 * Lets the user build a list of sizes with quantities, one row per size, where no size can be
 * picked in two rows. The sizes given at construction stay fixed, and the current choices live in
 * the combo boxes themselves, which the other methods read back. Adding a row, removing one or
 * changing a choice ends in _refresh_combo_options, which refills every combo and then sets the
 * two row buttons. The result is read from the same widgets by get_all_selections.
 */
#include "ui/size_quantity_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vorn
{
SizeQuantityDialog::SizeQuantityDialog(const QStringList &sizes, QWidget *parent, const QString &product_name)
    : QDialog(parent), m_sizes(sizes.isEmpty() ? QStringList{QStringLiteral("FREE")} : sizes)
{
    setObjectName(QStringLiteral("size_quantity_dialog"));
    setWindowTitle(QStringLiteral("사이즈 및 수량 선택"));

    auto *root = new QVBoxLayout(this);
    if (!product_name.isEmpty())
    {
        auto *name = new QLabel(product_name, this);
        name->setObjectName(QStringLiteral("product_name_label"));
        // A label guesses the format by default, so a name that looks like markup would be
        // rendered instead of shown as written.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        root->addWidget(name);
    }

    m_rows_layout = new QVBoxLayout;
    root->addLayout(m_rows_layout);

    auto *button_row = new QHBoxLayout;
    m_add_button = new QPushButton(QStringLiteral("+"), this);
    m_add_button->setObjectName(QStringLiteral("add_row_button"));
    m_remove_button = new QPushButton(QStringLiteral("-"), this);
    m_remove_button->setObjectName(QStringLiteral("remove_row_button"));
    button_row->addWidget(m_add_button);
    button_row->addWidget(m_remove_button);
    button_row->addStretch();
    root->addLayout(button_row);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("dialog_buttons"));
    root->addWidget(buttons);

    connect(m_add_button, &QPushButton::clicked, this, &SizeQuantityDialog::_handle_add_row);
    connect(m_remove_button, &QPushButton::clicked, this, &SizeQuantityDialog::_handle_remove_row);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Gives the dialog its first row. This has to come last, because adding a row uses the rows
    // layout and both buttons.
    _handle_add_row();
}

QStringList SizeQuantityDialog::_free_sizes() const
{
    QStringList free = m_sizes;
    // With sizes S, M, L and rows on S and L, this leaves M. A size listed twice is removed in
    // both places.
    for (const Row &row : m_rows)
        free.removeAll(row.combo->currentText());
    return free;
}

void SizeQuantityDialog::_handle_add_row()
{
    const QStringList free = _free_sizes();
    if (free.isEmpty())
        return;
    // Rows are removed from the end, so the numbers run without gaps and each object name stays
    // unique.
    const int number = row_count() + 1;

    Row row;
    row.layout = new QHBoxLayout;
    row.label = new QLabel(QStringLiteral("옵션 %1").arg(number), this);
    row.combo = new QComboBox(this);
    row.combo->setObjectName(QStringLiteral("size_combo_%1").arg(number));
    row.combo->addItems(free);
    row.combo->setCurrentIndex(0);
    row.spin = new QSpinBox(this);
    row.spin->setObjectName(QStringLiteral("quantity_spin_%1").arg(number));
    row.spin->setRange(MIN_QUANTITY, MAX_QUANTITY);
    row.spin->setValue(MIN_QUANTITY);
    row.layout->addWidget(row.label);
    row.layout->addWidget(row.combo, 1);
    row.layout->addWidget(row.spin);
    m_rows_layout->addLayout(row.layout);
    m_rows.push_back(row);

    // Connected after the combo is filled, so the filling starts no refresh. The explicit call
    // below then takes the new row's size out of the other rows.
    connect(row.combo, &QComboBox::currentIndexChanged, this, &SizeQuantityDialog::_refresh_combo_options);
    _refresh_combo_options();
}

void SizeQuantityDialog::_handle_remove_row()
{
    if (m_rows.size() < 2)
        return;
    // A copy, because pop_back destroys the element while its pointers are still needed.
    const Row row = m_rows.back();
    m_rows.pop_back();
    // removeItem gives the layout back without deleting it, so the layout is deleted by hand along
    // with the widgets.
    m_rows_layout->removeItem(row.layout);
    delete row.label;
    delete row.combo;
    delete row.spin;
    delete row.layout;
    _refresh_combo_options();
}

void SizeQuantityDialog::_refresh_combo_options()
{
    // Every row is refilled against the choices as they stood before this pass.
    QStringList chosen;
    chosen.reserve(row_count());
    for (const Row &row : m_rows)
        chosen.push_back(row.combo->currentText());

    for (std::size_t i = 0; i < m_rows.size(); ++i)
    {
        QStringList offered;
        for (const QString &size : m_sizes)
        {
            bool taken = false;
            // With S, M, L and rows on S and M, the first row is offered S and L, the second M and
            // L.
            for (std::size_t other = 0; other < m_rows.size() && !taken; ++other)
                taken = other != i && chosen[static_cast<qsizetype>(other)] == size;
            if (!taken)
                offered.push_back(size);
        }
        QComboBox *combo = m_rows[i].combo;
        // Refilling changes the current index, which would call this method again for a
        // half-filled combo.
        const QSignalBlocker blocker(combo);
        combo->clear();
        combo->addItems(offered);
        const qsizetype keep = offered.indexOf(chosen[static_cast<qsizetype>(i)]);
        combo->setCurrentIndex(keep >= 0 ? static_cast<int>(keep) : 0);
    }
    _update_row_buttons();
}

void SizeQuantityDialog::_update_row_buttons()
{
    // Reads the combos, so it must run after they are refilled.
    m_add_button->setEnabled(!_free_sizes().isEmpty());
    m_remove_button->setEnabled(m_rows.size() >= 2);
}

std::vector<SizeSelection> SizeQuantityDialog::get_all_selections() const
{
    std::vector<SizeSelection> selections;
    for (const Row &row : m_rows)
    {
        const QString size = row.combo->currentText().trimmed();
        if (!size.isEmpty())
            selections.push_back({size, row.spin->value()});
    }
    return selections;
}
} // namespace vorn
