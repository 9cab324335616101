#include "bootstrap/chrome_check.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

#include "platform/logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

using namespace std::chrono_literals;

namespace
{
const QString DOWNLOAD_URL = QStringLiteral("https://www.google.com/chrome/");
const QString DOWNLOAD_BUTTON = QStringLiteral("Chrome 다운로드 열기");

enum class Answer
{
    Download,
    Close,
    Escape,
};

struct RenderedText
{
    QStringList lines;
    QStringList links;
};

// What the seller sees of a rich text: its lines and the targets of its links.
RenderedText render(const QString &rich_text)
{
    QTextDocument document;
    document.setHtml(rich_text);
    RenderedText rendered;
    // A line break inside a paragraph can stand as a Unicode line separator. Turned into a
    // newline, it splits like a paragraph end, so the list has one entry per line either way.
    rendered.lines = document.toPlainText().replace(QChar::LineSeparator, u'\n').split(u'\n');
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    {
        // A fragment is a run of text with one character format, so a link stands apart from the
        // words around it. A link with mixed formatting would give one entry per run.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
        {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.isAnchor())
                rendered.links.append(format.anchorHref() + QStringLiteral(" -> ") + fragment.fragment().text());
        }
    }
    return rendered;
}

// A copy of the box's state, taken while it is open, so a test can read it after the check has
// returned without touching the box. The parent pointer serves for comparison alone.
struct SeenDialog
{
    bool shown = false;
    QString object_name;
    QWidget *parent = nullptr;
    bool modal = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    Qt::TextFormat text_format = Qt::AutoText;
    RenderedText text;
    RenderedText informative;
    Qt::TextInteractionFlags text_flags;
    Qt::TextInteractionFlags informative_flags;
    QStringList buttons;
    QString default_button;
    QMessageBox::ButtonRole download_role = QMessageBox::InvalidRole;
    bool has_close = false;
};

// Plays the seller: waits for the next modal message box, notes what it shows, then answers it. The
// answer always closes the box, so a failed check cannot leave the test waiting on it.
class DialogAnswerer final : public QObject
{
public:
    explicit DialogAnswerer(Answer answer) : m_answer(answer)
    {
        // The check does not return while its box is open, so the answerer must exist before the
        // check is called. Its timer then fires in the box's event loop, on the same thread.
        connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::look);
        m_timer.start(10ms);
    }

    const SeenDialog &seen() const { return m_seen; }

private:
    void look()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer keeps running here, so the next look comes 10 ms later, until a message box is
        // both modal and visible.
        if (box == nullptr || !box->isVisible())
            return;
        // Stopped before the answer, as the simulated input below may process events and would
        // otherwise let a second look start. One answerer therefore handles one box.
        m_timer.stop();
        // Noted before the click, which closes the box.
        note(*box);

        QAbstractButton *download = nullptr;
        for (QAbstractButton *button : box->buttons())
        {
            if (button->text() == DOWNLOAD_BUTTON)
                download = button;
        }
        switch (m_answer)
        {
        case Answer::Download:
            // Without a download button the first button is clicked, so the box still gets an
            // answer and the test fails on its comparisons.
            QTest::mouseClick(download != nullptr ? download : box->buttons().constFirst(), Qt::LeftButton);
            break;
        case Answer::Close:
            QTest::mouseClick(box->button(QMessageBox::Close) != nullptr ? box->button(QMessageBox::Close)
                                                                         : box->buttons().constFirst(),
                              Qt::LeftButton);
            break;
        case Answer::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        }
        // Reached when the chosen input did not close the box, for example when Escape had no
        // effect. Ending it here lets the blocked check return.
        if (box->isVisible())
            box->done(QMessageBox::Cancel);
    }

    void note(QMessageBox &box)
    {
        m_seen.shown = true;
        m_seen.object_name = box.objectName();
        m_seen.parent = box.parentWidget();
        m_seen.modal = box.isModal();
        m_seen.icon = box.icon();
        m_seen.title = box.windowTitle();
        m_seen.text_format = box.textFormat();
        m_seen.text = render(box.text());
        m_seen.informative = render(box.informativeText());
        // QMessageBox has no getter for the interaction flags of its texts, so the labels inside
        // it are searched and matched by their content.
        for (const QLabel *label : box.findChildren<QLabel *>())
        {
            if (label->text() == box.text())
                m_seen.text_flags = label->textInteractionFlags();
            if (label->text() == box.informativeText())
                m_seen.informative_flags = label->textInteractionFlags();
        }
        for (QAbstractButton *button : box.buttons())
        {
            m_seen.buttons.append(button->text());
            if (button->text() == DOWNLOAD_BUTTON)
                m_seen.download_role = box.buttonRole(button);
        }
        // The default button may be null, which is recorded as an empty text.
        m_seen.default_button = box.defaultButton() != nullptr ? box.defaultButton()->text() : QString();
        m_seen.has_close = box.button(QMessageBox::Close) != nullptr;
    }

    Answer m_answer;
    QTimer m_timer;
    SeenDialog m_seen;
};

using vorn::test::LogTail;
} // namespace

class TestChromeUpdateDialog final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test row, so each row gets an empty folder. A folder that could not be made
    // fails the row before its test function starts.
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void cleanup()
    {
        m_dir.reset();
        // Child processes inherit the variable, so one row's version must not stay set for the
        // next.
        qunsetenv("VORN_FAKE_CHROME_VERSION");
    }

    void passes_without_a_dialog_when_chrome_is_recent_data();
    void passes_without_a_dialog_when_chrome_is_recent();
    void names_the_installed_version_or_its_absence_data();
    void names_the_installed_version_or_its_absence();
    void offers_the_download_page();
    void opens_the_download_page_only_when_asked_data();
    void opens_the_download_page_only_when_asked();

private:
    // A detector over one stand-in executable printing output, or over none when output is empty.
    vorn::ChromeVersionDetector detector_printing(const QString &output) const
    {
        // With empty output the list stays empty and the detector has no program to ask, which
        // plays a machine without Chrome.
        QStringList candidates;
        if (!output.isEmpty())
            candidates.append(stand_in_printing(output));
        return vorn::ChromeVersionDetector({.candidates = candidates, .timeout = STAND_IN_TIMEOUT});
    }

#if defined(Q_OS_WIN)
    // Windows runs no shell script: a copy of the tests' own program stands in, answering for Chrome
    // with what VORN_FAKE_CHROME_VERSION says. Starting a program takes Wine a while.
    static constexpr std::chrono::milliseconds STAND_IN_TIMEOUT{10000};

    QString stand_in_printing(const QString &output) const
    {
        const QString path = m_dir->filePath(QStringLiteral("chrome.exe"));
        if (!QFile::copy(vorn::test::fake_driver_binary(), path))
            qFatal("cannot copy the stand-in to %s", qPrintable(path));
        // The copied program is the same for every row, so the text to print travels in the
        // environment, which the detector's child process inherits.
        qputenv("VORN_FAKE_CHROME_VERSION", output.toUtf8());
        return path;
    }
#else
    static constexpr std::chrono::milliseconds STAND_IN_TIMEOUT{300};

    QString stand_in_printing(const QString &output) const
    {
        const QString path = m_dir->filePath(QStringLiteral("chrome"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // The quoted EOF keeps the shell from expanding anything in the text, so characters such
        // as $, < and & are printed as given. A line holding just EOF would end the text early.
        script.write("#!/bin/sh\ncat <<'EOF'\n" + output.toUtf8() + "\nEOF\n");
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
#endif

    // Optional, so that init can build a new folder and cleanup can remove it while the test
    // object itself lives on across the rows.
    std::optional<QTemporaryDir> m_dir;
};

void TestChromeUpdateDialog::passes_without_a_dialog_when_chrome_is_recent_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("minimum");

    // The lowest version that passes: the log lines expected further down give the minimum as 139,
    // and a major version equal to it is enough. The last row shows the same edge for a minimum of
    // 150.
    QTest::newRow("139") << "Google Chrome 139.0.7258.128" << vorn::MINIMUM_CHROME_MAJOR;
    QTest::newRow("newer") << "Google Chrome 156.0.8078.149" << vorn::MINIMUM_CHROME_MAJOR;
    QTest::newRow("exactly a raised minimum") << "Google Chrome 150.0.1.1" << 150;
}

void TestChromeUpdateDialog::passes_without_a_dialog_when_chrome_is_recent()
{
    QFETCH(QString, output);
    QFETCH(int, minimum);

    // Present although no box is expected: if one did open, it would be closed and the row would
    // fail below, rather than block.
    const DialogAnswerer seller(Answer::Close);
    QList<QUrl> opened;
    const bool passed = vorn::ensure_minimum_chrome_version(
        detector_printing(output), [&](const QUrl &url) { opened.append(url); }, nullptr, minimum);

    QVERIFY(passed);
    QVERIFY(!seller.seen().shown);
    QVERIFY(opened.isEmpty());
}

void TestChromeUpdateDialog::names_the_installed_version_or_its_absence_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QString>("installed_line");
    QTest::addColumn<QString>("logged");

    QTest::newRow("older chrome")
        << "Google Chrome 138.0.7204.183" << vorn::MINIMUM_CHROME_MAJOR
        << "현재 설치된 버전: Google Chrome 138.0.7204.183"
        << "Unsupported Chrome version detected: Google Chrome 138.0.7204.183 (requires >= 139)";
    QTest::newRow("no chrome") << "" << vorn::MINIMUM_CHROME_MAJOR << "설치된 Chrome을 찾을 수 없습니다."
                               << "Unsupported Chrome version detected: unknown (requires >= 139)";
    QTest::newRow("no readable version") << "Chrome" << vorn::MINIMUM_CHROME_MAJOR
                                         << "설치된 Chrome을 찾을 수 없습니다."
                                         << "Unsupported Chrome version detected: unknown (requires >= 139)";
    // The sentence keeps naming 139 whatever minimum the caller asks for.
    QTest::newRow("below a raised minimum")
        << "Google Chrome 140.0.7339.80" << 150 << "현재 설치된 버전: Google Chrome 140.0.7339.80"
        << "Unsupported Chrome version detected: Google Chrome 140.0.7339.80 "
           "(requires >= 150)";
    // The message is rich text, so the program's output has to be escaped before it goes in. Put
    // in raw, <dev> would be taken for a tag and be missing from the rendered line.
    QTest::newRow("markup-like output shown as written")
        << "Chromium <dev> 138.0.1.2 & co" << vorn::MINIMUM_CHROME_MAJOR
        << "현재 설치된 버전: Chromium <dev> 138.0.1.2 & co"
        << "Unsupported Chrome version detected: Chromium <dev> 138.0.1.2 & co (requires >= 139)";
}

void TestChromeUpdateDialog::names_the_installed_version_or_its_absence()
{
    QFETCH(QString, output);
    QFETCH(int, minimum);
    QFETCH(QString, installed_line);
    QFETCH(QString, logged);

    const LogTail log;
    const DialogAnswerer seller(Answer::Close);
    const bool passed = vorn::ensure_minimum_chrome_version(
        detector_printing(output), [](const QUrl &) {}, nullptr, minimum);

    QVERIFY(!passed);
    QVERIFY(seller.seen().shown);
    // The text is compared as rendered, so markup in the message does not matter, but the number
    // and order of its lines do.
    QCOMPARE(seller.seen().text.lines, (QStringList{QStringLiteral("Chrome 139 이상이 필요합니다."), installed_line}));
    QVERIFY2(log.line_with(logged).contains(u"[ERROR]"), qPrintable(logged));
}

void TestChromeUpdateDialog::offers_the_download_page()
{
    QWidget window;
    const DialogAnswerer seller(Answer::Close);
    vorn::ensure_minimum_chrome_version(
        detector_printing(QStringLiteral("Google Chrome 138.0.7204.183")), [](const QUrl &) {}, &window);

    const SeenDialog &seen = seller.seen();
    QVERIFY(seen.shown);
    QCOMPARE(seen.object_name, QStringLiteral("chrome_update_dialog"));
    QCOMPARE(seen.parent, &window);
    QVERIFY(seen.modal);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.title, QStringLiteral("Chrome 업데이트 필요"));
    QCOMPARE(seen.text_format, Qt::RichText);
    QCOMPARE(seen.informative.lines,
             (QStringList{QStringLiteral("최신 Chrome을 설치하려면 아래 링크를 여세요:"), DOWNLOAD_URL}));
    // The link's visible words are its own address, so both sides of the arrow are the same.
    QCOMPARE(seen.informative.links, QStringList{DOWNLOAD_URL + QStringLiteral(" -> ") + DOWNLOAD_URL});
    QCOMPARE(seen.text_flags, Qt::TextInteractionFlags(Qt::TextBrowserInteraction));
    QCOMPARE(seen.informative_flags, Qt::TextInteractionFlags(Qt::TextBrowserInteraction));
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(DOWNLOAD_BUTTON));
    QVERIFY(seen.has_close);
    QCOMPARE(seen.download_role, QMessageBox::AcceptRole);
    QCOMPARE(seen.default_button, DOWNLOAD_BUTTON);
}

void TestChromeUpdateDialog::opens_the_download_page_only_when_asked_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QList<QUrl>>("opened");

    QTest::newRow("download") << Answer::Download << QList<QUrl>{QUrl(DOWNLOAD_URL)};
    QTest::newRow("close") << Answer::Close << QList<QUrl>{};
    QTest::newRow("escape") << Answer::Escape << QList<QUrl>{};
}

void TestChromeUpdateDialog::opens_the_download_page_only_when_asked()
{
    QFETCH(Answer, answer);
    QFETCH(QList<QUrl>, opened);

    const DialogAnswerer seller(answer);
    QList<QUrl> opened_urls;
    // With no candidate the check fails whatever the minimum, so this call leaves the parent and
    // the minimum at their defaults.
    const bool passed = vorn::ensure_minimum_chrome_version(detector_printing(QString()),
                                                            [&](const QUrl &url) { opened_urls.append(url); });

    // Opening the download page does not make the check pass: the result is false for all three
    // answers.
    QVERIFY(!passed);
    QVERIFY(seller.seen().shown);
    // Compares the whole list, so a page opened twice fails as well as one opened unasked.
    QCOMPARE(opened_urls, opened);
}

// Provides the main function with the QApplication that widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestChromeUpdateDialog)
#include "test_chrome_update_dialog.moc"
