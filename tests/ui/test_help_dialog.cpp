/*
 * Pins the wording of the help text and checks that HelpDialog renders it as Markdown and closes
 * by its button.
 */
#include "ui/help_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

class TestHelpDialog final : public QObject
{
    Q_OBJECT

private slots:
    void help_text_is_the_usage_document()
    {
        // The whole document is repeated here on purpose of comparison, so a change to
        // HELP_MARKDOWN needs the same change in this literal, down to the final newline.
        const QString expected =
            QStringLiteral("# 사용 방법\n\n"
                           "1. 로그인 버튼으로 KREAM 계정을 인증합니다.\n"
                           "2. 검색창에 상품명을 입력하고 **검색**을 누릅니다.\n"
                           "3. 결과에서 원하는 상품을 더블 클릭하여 사이즈/수량을 선택하면 대기열에 추가됩니다.\n"
                           "4. 대기열 탭에서 상태를 확인하고 **전체실행**(체크한 항목만은 **선택실행**)으로 "
                           "보관판매를 진행합니다. 결제 응답을 확인하지 못한 항목은 **확인 필요**로 표시되며 다시 "
                           "결제하지 않습니다. 사이트에서 확인한 뒤 **결제 확인: 완료** 또는 **결제 확인: 대기로**로 "
                           "정리하세요.\n"
                           "5. 도구 메뉴에서 브라우저를 초기화하거나 로그 수준을 변경할 수 있습니다.\n");
        QCOMPARE(QString::fromUtf8(vorn::HELP_MARKDOWN), expected);
    }

    void dialog_renders_the_markdown_and_closes()
    {
        vorn::HelpDialog dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("사용 방법"));
        QTextBrowser *browser = dialog.findChild<QTextBrowser *>(QStringLiteral("help_browser"));
        QVERIFY(browser);
        QVERIFY(browser->openExternalLinks());
        const QString plain = browser->document()->toPlainText();
        // The source starts with "# "; a plain text that starts with the title itself shows that
        // the heading was parsed.
        QVERIFY(plain.startsWith(QStringLiteral("사용 방법")));
        QVERIFY(plain.contains(QStringLiteral("검색창에 상품명을 입력하고 검색을 누릅니다.")));
        // Bold marks must be gone from the text, while the next check finds a font weight in the
        // HTML: the marks became formatting and were not merely stripped.
        QVERIFY(!plain.contains(QStringLiteral("**")));
        QVERIFY(browser->document()->toHtml().contains(QStringLiteral("font-weight")));

        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // Has to be connected before the click, since a spy records only signals sent after its
        // creation.
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestHelpDialog)
#include "test_help_dialog.moc"
