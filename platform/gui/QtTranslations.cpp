#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace {

const QString QtCatalog = QStringLiteral("qtbase");
const QString CatalogPrefix = QStringLiteral("_");

} // namespace

TQtTranslations::TQtTranslations()
{
    if (Translator.load(QLocale::system(), QtCatalog, CatalogPrefix,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&Translator);
}
