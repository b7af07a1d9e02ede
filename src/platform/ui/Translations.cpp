#include <cfui/Translations.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QLocale ProgramLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::Chinese)
        return system;
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

bool InstallQtTranslations(const QLocale& locale)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Once per application: a second call would stack a second copy of the same texts.
    if (app->property("cfQtTranslations").isValid())
        return app->property("cfQtTranslations").toBool();
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool any = false;
    // qtbase holds the dialogs' texts; the combined file stands in where only it is installed.
    for (const char* domain : {"qtbase", "qt"}) {
        auto* t = new QTranslator(app); // owned by the application, lives as long as it
        if (t->load(locale, QString::fromLatin1(domain), QStringLiteral("_"), dir) &&
            QCoreApplication::installTranslator(t)) {
            any = true;
            break;
        }
        delete t;
    }
    app->setProperty("cfQtTranslations", any);
    return any;
}
