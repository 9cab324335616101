// The identity of a file as the system keeps it (file_identity_<system>.cpp): the same file reached by
// two names is one identity, and a file replaced or changed in place is another, in folders a seller
// may have. The kept Chrome version trusts exactly this to skip running the browser at start.
#include "platform/file_identity.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
fs::path path_of(const QString &text) { return fs::path(text.toStdU16String()); }

bool write(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// Sets the file's last change well into the past, so that a change made now cannot fall into the same
// tick of a coarse file system clock.
bool age(const fs::path &path)
{
    std::error_code error;
    fs::last_write_time(path, fs::last_write_time(path, error) - std::chrono::hours(24), error);
    return !error;
}
} // namespace

class TestFileIdentity final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_root.emplace().isValid());
        m_dir = path_of(m_root->filePath(QStringLiteral("보관 판매/Google Chrome")));
        QVERIFY(fs::create_directories(m_dir));
        m_file = m_dir / "chrome.exe";
        QVERIFY(write(m_file, "Google Chrome 139.0.1.2"));
        QVERIFY(age(m_file));
    }
    void cleanup() { m_root.reset(); }

    void one_file_by_any_name_is_one_identity()
    {
        const auto first = vorn::file_identity(m_file);
        QVERIFY(first.has_value());
        QCOMPARE(first->size, std::int64_t{23});
        QCOMPARE(vorn::file_identity(m_file), first);
        QCOMPARE(vorn::file_identity(m_dir / ".." / "Google Chrome" / "chrome.exe"), first);
        std::error_code error;
        fs::create_hard_link(m_file, m_dir / "another name.exe", error);
        QVERIFY2(!error, error.message().c_str());
        QCOMPARE(vorn::file_identity(m_dir / "another name.exe"), first);
    }

    void a_changed_file_is_another_identity_data()
    {
        QTest::addColumn<QString>("change");
        // The same size and contents of the same length: only the file itself or its time tells.
        QTest::newRow("replaced by another file of the same size") << QStringLiteral("replaced");
        QTest::newRow("rewritten in place, same size") << QStringLiteral("rewritten");
        QTest::newRow("grown") << QStringLiteral("grown");
    }

    void a_changed_file_is_another_identity()
    {
        QFETCH(QString, change);
        const auto before = vorn::file_identity(m_file);
        QVERIFY(before.has_value());
        if (change == QStringLiteral("replaced"))
        {
            const fs::path other = m_dir / "chrome.new";
            QVERIFY(write(other, "Google Chrome 140.0.1.2"));
            QVERIFY(age(other));
            // The old file lives on under another name, so that the system cannot hand its number on.
            std::error_code error;
            fs::create_hard_link(m_file, m_dir / "the old file", error);
            QVERIFY2(!error, error.message().c_str());
            fs::rename(other, m_file, error);
            QVERIFY2(!error, error.message().c_str());
        }
        else if (change == QStringLiteral("rewritten"))
            QVERIFY(write(m_file, "Google Chrome 140.0.1.2"));
        else
            QVERIFY(write(m_file, "Google Chrome 140.0.7339.80"));

        const auto after = vorn::file_identity(m_file);
        QVERIFY(after.has_value());
        QVERIFY(after != before);
        if (change == QStringLiteral("replaced"))
        {
            QCOMPARE(after->size, before->size);
            QVERIFY(after->file_id != before->file_id);
        }
        else
            QCOMPARE(after->file_id, before->file_id);
    }

    void a_missing_file_has_none()
    {
        QVERIFY(!vorn::file_identity(m_dir / "nothing here.exe").has_value());
        QVERIFY(!vorn::file_identity(m_dir / "no folder" / "chrome.exe").has_value());
    }

private:
    std::optional<QTemporaryDir> m_root;
    fs::path m_dir;
    fs::path m_file;
};

QTEST_GUILESS_MAIN(TestFileIdentity)
#include "test_file_identity.moc"
