/*
 * Drives vorn::open_inquiry_link(), which takes the address and the entry code from two
 * environment variables, asks the user, opens the link and returns a message, or nothing after a
 * cancel. The table-driven case replaces both the question and the opening through InquiryActions
 * and compares what reached them. The last case replaces only the opening, so that the real
 * question box comes up and can be inspected.
 */
#include "ui/inquiry_link.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace
{
// Sets or unsets one variable for the test's lifetime.
struct EnvVar
{
    QByteArray name;
    // An empty value with set true still defines the variable, which is how the "empty" row
    // differs from the "unset" one.
    EnvVar(const char *n, const QString &value, bool set) : name(n)
    {
        if (set)
            qputenv(name.constData(), value.toUtf8());
        else
            qunsetenv(name.constData());
    }
    // Removes the variable and does not bring back an earlier value, so whatever the environment
    // held before is gone after the first case.
    ~EnvVar() { qunsetenv(name.constData()); }
};
} // namespace

class TestInquiryLink final : public QObject
{
    Q_OBJECT

private slots:
    void inquiry_texts_data()
    {
        QTest::addColumn<QString>("url");  // "<unset>" leaves it unset
        QTest::addColumn<QString>("code"); // "<unset>" leaves it unset
        QTest::addColumn<bool>("answer_ok");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("question"); // empty: no question asked
        QTest::addColumn<QString>("message");  // "<none>": no message
        QTest::addColumn<QString>("opened");

        const QString kakao = QStringLiteral("https://open.kakao.com/o/abc");
        // Confirming and opening would both succeed in this row, so the empty question and address
        // show that the function stops before either step.
        QTest::newRow("unset") << "<unset>"
                               << "1234" << true << true << ""
                               << "KAKAOTALK_URL을 찾을 수 없습니다."
                               << "";
        QTest::newRow("empty") << ""
                               << "1234" << true << true << ""
                               << "KAKAOTALK_URL을 찾을 수 없습니다."
                               << "";
        // The scheme has to be in lower case: the same address beginning with "https" is accepted
        // in the "ok opens" row.
        QTest::newRow("scheme in capitals") << "HTTPS://open.kakao.com/o/abc"
                                            << "1234" << true << true << ""
                                            << "KAKAOTALK_URL이 올바른 URL 형식이 아닙니다."
                                            << "";
        QTest::newRow("other scheme") << "javascript:alert(1)"
                                      << "1234" << true << true << ""
                                      << "KAKAOTALK_URL이 올바른 URL 형식이 아닙니다."
                                      << "";
        QTest::newRow("file scheme") << "file:///etc/passwd"
                                     << "1234" << true << true << ""
                                     << "KAKAOTALK_URL이 올바른 URL 형식이 아닙니다."
                                     << "";
        // A scheme alone is not enough; the two slashes after the colon are required as well.
        QTest::newRow("no slashes") << "https:open.kakao.com"
                                    << "1234" << true << true << ""
                                    << "KAKAOTALK_URL이 올바른 URL 형식이 아닙니다."
                                    << "";
        QTest::newRow("ok opens") << kakao << "1234" << true << true
                                  << "입장코드는 \"1234\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
                                  << "문의하기 링크를 열었습니다. 입장 코드는 '1234'입니다." << kakao;
        QTest::newRow("plain http") << "http://example.com/chat"
                                    << "" << true << true
                                    << "입장코드는 \"\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
                                    << "문의하기 링크를 열었습니다. 입장 코드는 ''입니다."
                                    << "http://example.com/chat";
        // An unset code is no error: it reads as empty, and the texts match those of the "plain
        // http" row, where it is set but empty.
        QTest::newRow("code unset") << kakao << "<unset>" << true << true
                                    << "입장코드는 \"\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
                                    << "문의하기 링크를 열었습니다. 입장 코드는 ''입니다." << kakao;
        QTest::newRow("cancel") << kakao << "1234" << false << true
                                << "입장코드는 \"1234\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
                                << "<none>"
                                << "";
        // The address is still expected in the last column, because the stub records it before it
        // reports failure.
        QTest::newRow("cannot open") << kakao << "1234" << true << false
                                     << "입장코드는 \"1234\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"
                                     << "문의하기 링크를 열 수 없습니다." << kakao;
    }
    void inquiry_texts()
    {
        QFETCH(QString, url);
        QFETCH(QString, code);
        QFETCH(bool, answer_ok);
        QFETCH(bool, opens);
        QFETCH(QString, question);
        QFETCH(QString, message);
        QFETCH(QString, opened);
        const QString unset = QStringLiteral("<unset>");
        // Both guards must outlive the call below, as the variables are removed when the guards go
        // out of scope.
        const EnvVar url_var("KAKAOTALK_URL", url, url != unset);
        const EnvVar code_var("KAKAOTALK_CODE", code, code != unset);

        QString asked;
        QString opened_url;
        vorn::InquiryActions actions;
        actions.confirm = [&](QWidget *, const QString &text) {
            asked = text;
            return answer_ok;
        };
        actions.open_url = [&](const QUrl &target) {
            opened_url = target.toString();
            return opens;
        };
        const auto result = vorn::open_inquiry_link(nullptr, actions);

        // Stays empty if confirm was never called, so an empty expected question also proves that
        // nothing was asked.
        QCOMPARE(asked, question);
        QCOMPARE(result.value_or(QStringLiteral("<none>")), message);
        QCOMPARE(opened_url, opened);
    }

    void the_question_box_defaults_to_ok()
    {
        const EnvVar url_var("KAKAOTALK_URL", QStringLiteral("https://open.kakao.com/o/abc"), true);
        const EnvVar code_var("KAKAOTALK_CODE", QString(), false);
        QString title;
        QString text;
        bool ok_is_default = false;
        // Queued before the call, which blocks in the box; the zero timer fires once the box's
        // event loop runs.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // QVERIFY returns from the lambda here, not from the test case.
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            ok_is_default = box->defaultButton() == box->button(QMessageBox::Ok);
            // Title, text and default are copied first because the click closes the box. Cancel is
            // also what makes the call return nothing and leave the link unopened, as checked
            // below.
            box->button(QMessageBox::Cancel)->click();
        });
        // confirm is left as it is, so the function's own message box asks the question.
        vorn::InquiryActions actions;
        bool opened = false;
        // Assigns and returns true in one step: had the link been opened, it would count as a
        // success.
        actions.open_url = [&opened](const QUrl &) { return opened = true; };
        QCOMPARE(vorn::open_inquiry_link(nullptr, actions), std::nullopt);
        QCOMPARE(title, QStringLiteral("문의하기"));
        QCOMPARE(text, QStringLiteral("입장코드는 \"\" 입니다. 개발자에게 커피 한 잔은 큰 힘이 됩니다!"));
        QVERIFY(ok_is_default);
        QVERIFY(!opened);
    }
};

QTEST_MAIN(TestInquiryLink)
#include "test_inquiry_link.moc"
