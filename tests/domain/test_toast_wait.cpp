#include "domain/toast_wait.h"

#include <QTest>

#include <string>

using namespace vorn;

Q_DECLARE_METATYPE(std::string)

class TestToastWait final : public QObject
{
    Q_OBJECT

private slots:
    // The product's waits, and waits of a test's own: the rule picks one of the three, never a figure
    // of its own.
    void toast_text_chooses_the_wait_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<double>("product_wait");
        QTest::addColumn<double>("own_wait");
        QTest::newRow("category") << std::string("현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.")
                                  << 9.0 << 1.0;
        QTest::newRow("category and excess: the first rule") << std::string("카테고리 신청 수량 초과") << 9.0 << 1.0;
        QTest::newRow("excess") << std::string("신청 가능 수량을 초과하였습니다. 잠시 후 다시 시도해주세요.") << 15.0
                                << 2.0;
        QTest::newRow("internet") << std::string("인터넷 연결이 불안정합니다. 잠시 후 다시 시도해주세요.") << 200.0
                                  << 3.0;
        QTest::newRow("the other party") << std::string("상대방의 응답이 없습니다.") << 200.0 << 3.0;
        QTest::newRow("excess and internet: the earlier rule") << std::string("인터넷 신청 초과") << 15.0 << 2.0;
        QTest::newRow("anything else") << std::string("잠시 후 다시 시도해주세요.") << 9.0 << 1.0;
        QTest::newRow("empty") << std::string() << 9.0 << 1.0;
    }

    void toast_text_chooses_the_wait()
    {
        QFETCH(std::string, text);
        QFETCH(double, product_wait);
        QFETCH(double, own_wait);
        QCOMPARE(wait_for_toast(text), product_wait);
        QCOMPARE(wait_for_toast(text, ToastWaits{.default_wait = 1.0, .short_wait = 2.0, .long_wait = 3.0}), own_wait);
    }
};

QTEST_GUILESS_MAIN(TestToastWait)
#include "test_toast_wait.moc"
