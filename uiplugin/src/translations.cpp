// Translations, resource bundles and branding: the language choice, the four translators and the
// module's branding strings and fonts.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLocale>

#include "language.h"
#include "module_base.h"
#include "page_host.h"
#include "platform/modules.h"
#include "qtwinmigrate/qwinwidget.h"

int qInitResources_translations();
int qCleanupResources_translations();

namespace {

// Each piece of the accent sheet stands on its own line, indented as the host lays it out.
QString AccentStyleSheet()
{
    const QString indent(30, QLatin1Char(' '));
    return indent + "{" + indent + "background-color:" + indent +
           "qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #B75427,stop:1 #B75427);" + indent +
           "background-repeat: no-repeat;" + indent + "background-position: top left;" + QString(28, QLatin1Char(' ')) +
           "}";
}

} // namespace

void CHWPropPageHost::StartApplication()
{
    if (m_bAppCreated)
        return;
    // QT57WM is linked to the plug-in, so it is loaded with it and never freed apart.
    m_hQtWinMigrate = GetModuleHandleW(u"QT57WM.dll");
    m_bAppCreated = QMfcApp::pluginInstance(GetModuleHandleW(nullptr));
}

void CHWPropPageHost::LoadTranslations()
{
    StartApplication();
    if (m_bTranslationsInstalled)
        return;
    const QString language = LanguageForLocale(QLocale::system().name(), m_strLanguageLetters);
    auto install = [](QTranslator& translator, const QString& path) {
        if (translator.load(path, QString(), QString(), ".qm"))
            QCoreApplication::installTranslator(&translator);
    };
    install(m_trScanner, ":translations/scannerzd_" + language);
    install(m_trFlatbed, ":flatbed_translations/scannerzd_" + language);
    qInitResources_translations();
    install(m_trDriverConfig, ":translations/znrdriverconfigui_" + language);
    install(m_trQt, ":translations/qt_" + language);
    m_bTranslationsInstalled = true;
}

void CHWPropPageHost::ForgetTranslations()
{
    m_bTranslationsInstalled = false;
    qCleanupResources_translations();
}

void CHWPropPageHost::InitModuleBranding(CNQScannerQTModuleBase& module)
{
    module.m_qstrModelName = "Q480";
    module.m_qstrTabText = "&" + module.m_qstrModelName;
    module.m_qstrProductName = QString::fromUtf8("Norvy\u00AE Q480 Scanner");
    module.m_strGuid.clear();
    module.m_qstrAccentStyleSheet = AccentStyleSheet();
    const QDir fonts(":/fonts", "*", QDir::Unsorted, QDir::Files);
    for (const QString& name : fonts.entryList())
        QFontDatabase::addApplicationFont(fonts.absoluteFilePath(name));
    module.m_qstrFontFileName = "NorvySans-Bold.ttf";
}
