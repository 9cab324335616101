// Worker threads that match patterns end cleanly once the program has prepared Qt's runtime, as main()
// does first thing. Where the runtime frees a thread's thread_local storage before its destructors
// run (MinGW-w64), an ending thread that had matched with PCRE2's JIT crashed this program.
#include "bootstrap/qt_runtime.h"

#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class TestQtRuntime final : public QObject
{
    Q_OBJECT

private slots:
    void threads_that_matched_patterns_end_cleanly()
    {
        std::atomic<int> matched = 0;
        for (int round = 0; round < 5; ++round)
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&matched, i] {
                    // A new pattern on each thread, matched often enough that PCRE2 would compile it.
                    const QRegularExpression pattern(QStringLiteral("^session_(\\d{8})_(\\d{6})\\.txt$"));
                    for (int n = 0; n < 50; ++n)
                        if (pattern.match(QStringLiteral("session_2027010%1_11263%2.txt").arg(i).arg(n % 10))
                                .hasMatch())
                            ++matched;
                });
            for (std::thread &thread : threads)
                thread.join();
        }
        QCOMPARE(matched.load(), 5 * 8 * 50);
    }
};

int main(int argc, char **argv)
{
    vorn::prepare_qt_runtime();
    TestQtRuntime test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qt_runtime.moc"
