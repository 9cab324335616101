/*
 * Shows the built-in usage text, converted from Markdown, in a text browser above a Close button.
 */
#include "ui/help_dialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vorn
{
HelpDialog::HelpDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("help_dialog"));
    setWindowTitle(QStringLiteral("사용 방법"));

    auto *layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("help_browser"));
    // Hands web links to the desktop; otherwise the text browser would try to load them as its own
    // next document.
    m_browser->setOpenExternalLinks(true);
    m_browser->setMarkdown(QString::fromUtf8(HELP_MARKDOWN));
    layout->addWidget(m_browser);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("help_buttons"));
    // The Close button has the reject role, so a click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

HelpDialog::~HelpDialog() = default;
} // namespace vorn
