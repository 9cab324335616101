#include "bootstrap/qt_translation.h"

#include "platform/logger.h"
#include "platform/program_location.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.bootstrap.qt_translation");
    return logger;
}
} // namespace

QStringList qt_translation_folders()
{
    QStringList folders;
    if (const auto resources = program_location::packaged_resource_dir())
        folders << *resources + QStringLiteral("/translations");
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool install_qt_translation(QCoreApplication &app, const QStringList &folders)
{
    const QString name = QString::fromLatin1(QT_KOREAN_TRANSLATION);
    for (const QString &folder : folders)
    {
        const QString path = QDir(folder).filePath(name);
        if (!QFileInfo::exists(path))
            continue;
        auto *translator = new QTranslator(&app);
        if (translator->load(path) && QCoreApplication::installTranslator(translator))
        {
            VLOG_INFO(log(), "Qt 한국어 번역 로드 완료: {}", QDir::toNativeSeparators(path).toStdString());
            return true;
        }
        VLOG_WARNING(log(), "Qt 한국어 번역 파일을 읽을 수 없습니다: {}", QDir::toNativeSeparators(path).toStdString());
        delete translator;
    }
    QStringList shown;
    for (const QString &folder : folders)
        shown << QDir::toNativeSeparators(folder);
    VLOG_WARNING(log(), "Qt 한국어 번역({})을 찾지 못해 Qt의 표준 버튼과 메뉴가 영어로 표시됩니다. 찾은 폴더: {}",
                 name.toStdString(), shown.join(QStringLiteral(", ")).toStdString());
    return false;
}
} // namespace vorn
