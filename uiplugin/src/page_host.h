// CHWPropPageHost: the process-wide state behind the property-sheet exports and the
// translations of both hosts - the live pages, the HAL they share, the Qt application the
// plug-in may have started, and the four translators.
//
// Threading: GUI thread only (the host's window thread on the property-sheet path).
#pragma once

#include <QList>
#include <QTranslator>
#include <string>

#include "language.h"
#include "platform/com/com_ptr.h"
#include "platform/modules.h"
#include "znr/znr_hal.h"

class NQScannerQTModule;
class CNQScannerQTModuleBase;

class CHWPropPageHost {
public:
    CHWPropPageHost();
    ~CHWPropPageHost();

    // Starts the Qt application when the process has none, then installs the translators once
    // per application.
    void LoadTranslations();
    // The translation bundle goes and the translators are loaded again next time.
    void ForgetTranslations();
    void InitModuleBranding(CNQScannerQTModuleBase& module);

    bool m_bAppCreated = false;
    HMODULE m_hQtWinMigrate = nullptr;
    QList<NQScannerQTModule*> m_lstPages;
    CComPtr<IZNRHAL> m_pHAL;
    int m_nPageCount = 3;
    std::u16string m_strLanguageLetters = kAllLanguageLetters;
    QTranslator m_trScanner;
    QTranslator m_trFlatbed;
    QTranslator m_trDriverConfig;
    QTranslator m_trQt;
    bool m_bTranslationsInstalled = false;

private:
    void StartApplication();
};

// The one host object of the process.
CHWPropPageHost& PageHost();
