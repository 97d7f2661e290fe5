// NQScannerQTModule: construction in both hosts, the host interfaces and the change notices.
#include "module.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QToolButton>

#include "imprinter_preview.h"
#include "imprinter_template.h"
#include "page_host.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "support/func_trace.h"
#include "support/xml/msxml6_store.h"
#include "ui_NQScannerQTModuleConfigPanel.h"
#include "ui_NQScannerQTModuleConfigPanelHWIP.h"
#include "ui_NQScannerQTModuleDocPanel.h"
#include "ui_NQScannerQTModuleImprPanel.h"
#include "widgets.h"

namespace {

// The selector matches the object name that BuildPreviewPopup gives the frame, so both must be
// renamed together or the popup loses its border and background.
const char kPreviewFrameStyle[] =
    "QFrame#m_pPreviewFrame {"
    " border-left: 1px solid qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(123, 125, 123), stop:0.98 rgb(123, 125, 123),"
    " stop:0.99 rgba(123, 125, 123, 128), stop:1 transparent);"
    " border-top: 1px solid qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgb(123, 125, 123), stop:0.95 rgb(123, 125, 123),"
    " stop:0.97 rgba(123, 125, 123, 128), stop:1 transparent);"
    " border-right: 2px solid qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0, 0, 0, 64), stop:1 transparent);"
    " border-bottom: 2px solid qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0, 0, 0, 64), stop:1 transparent);"
    " background: qlineargradient(x1:0, y1:0, x2:0.559, y2:1, stop:0 rgba(240, 240, 240, 255), stop:0.25 white,"
    " stop:0.75 white, stop:1 rgba(247, 247, 247, 255));"
    " background-clip: content;"
    " padding-left: 1px; padding-top: 1px; padding-right: 0px; padding-bottom: 0px; }";

// A user or computer name from the platform, straight from UTF-16 (no ANSI round trip, which
// garbles names outside the code page); the fallback when the call fails.
template <class NameCall>
QString PlatformName(NameCall call, DWORD capacity, const char* fallback)
{
    // The capacity counts the terminating null. The buffer starts zeroed, so the text is
    // terminated wherever the call stops writing.
    std::u16string buffer(capacity, u'\0');
    DWORD size = capacity;
    if (!call(buffer.data(), &size))
        return fallback;
    // Going through c_str() cuts the text at the first null; otherwise the unused rest of the
    // buffer would become part of the QString. The returned size is not used because GetUserNameW
    // counts the null in it and GetComputerNameW does not.
    return QString::fromStdU16String(std::u16string(buffer.c_str()));
}

} // namespace

// The order matters. Translations are loaded first so that the forms and tr() texts are built in
// the right language, the panels must exist before the Connect calls and ReplaceMainWidget use
// them, and the token menu needs the imprinter form's insert button.
NQScannerQTModule::NQScannerQTModule() : CNQScannerQTModuleBase(nullptr), m_fontPreview("Dotum", 145)
{
    PageHost().LoadTranslations();
    m_qstrCfgTabName = "&Q480";
    BuildQtHostPanels();
    ConnectConfigPanel();
    ConnectDocPanel();
    ConnectImprPanel();
    InitVars();
    ReplaceMainWidget();
    for (QWidget* control : QList<QWidget*>{m_uiConfigPanel->m_btnScnrCfgScanHistorySimplexReset,
                                            m_uiConfigPanel->m_btnScnrCfgScanHistoryDuplexReset,
                                            m_uiConfigPanel->m_btnScnrCfgMultifeedCtReset,
                                            m_uiConfigPanel->m_btnScnrCfgJamCtReset, m_uiConfigPanel->m_btnUpdateFirmware,
                                            m_uiConfigPanel->m_chkFW, m_uiConfigPanel->m_lblScnrCfgAboutDofsVal,
                                            m_uiConfigPanel->m_lblScnrCfgAboutDofsHdr})
        control->hide();
    BuildPreviewPopup();
    BuildTokenMenu();
    // The template field is as wide as the page has room for, and at least as the shipped
    // template needs (a narrow layout, Chinese, would show its end only); a longer one scrolls.
    FitLineEditToText(m_uiImprPanel->m_edtScnrImprTemplate, imprinter::DefaultTemplate());
    // This host has no Apply: the reminder switch is stored as it changes, or shows the stored one again.
    connect(m_uiConfigPanel->m_chkScnrCfgWarning, &QCheckBox::toggled, this, [this](bool on) {
        // A true result means the switch is stored and nothing more is needed. On failure the page
        // is refreshed before the user is told, so the message appears over the stored state.
        if (WriteHWPropsInt(u"MaintenanceWarning", on ? 1 : 0))
            return;
        UpdateConfigSettings();
        TellHWPropsNotSaved();
    });
    connect(m_uiDocPanel->m_lnkScnrDocHelp, &QLabel::linkActivated, this, &NQScannerQTModule::slotOnLinkActivated);
    connect(m_uiImprPanel->m_lnkScnrImprHelp, &QLabel::linkActivated, this, &NQScannerQTModule::slotOnLinkActivated);
    SetComboToolTips(m_uiDocPanel->m_cbxScnrDocSpeed);
    FitComboBoxesToItems(this);
}

// Unlike the Qt host's module, a sheet page is itself the form: setupUi gets this, and only the
// form of the given page is made. The other form pointers stay null, which is why the methods used
// by both hosts test them before use.
NQScannerQTModule::NQScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int page,
                                     PropSheetChangedCallback changed)
    : CNQScannerQTModuleBase(connector, parent, userData, page, changed), m_fontPreview("Dotum", 145)
{
    PageHost().LoadTranslations();
    m_qstrCfgTabName = "&Q480";
    // Page 1 gets no form in this constructor; its controls are handled in InitControls through
    // m_uiDriversConfig.
    if (page == 0) {
        m_uiConfigPanel = std::make_unique<Ui::NQScannerQTModuleConfigPanel>();
        m_uiConfigPanel->setupUi(this);
        ConnectConfigPanel();
        for (QWidget* control : QList<QWidget*>{m_uiConfigPanel->m_btnScnrCfgScanHistorySimplexReset,
                                                m_uiConfigPanel->m_btnScnrCfgScanHistoryDuplexReset,
                                                m_uiConfigPanel->m_btnScnrCfgMultifeedCtReset,
                                                m_uiConfigPanel->m_btnScnrCfgJamCtReset,
                                                m_uiConfigPanel->m_btnUpdateFirmware, m_uiConfigPanel->m_chkFW,
                                                m_uiConfigPanel->m_lblScnrCfgAboutDofsVal,
                                                m_uiConfigPanel->m_lblScnrCfgAboutDofsHdr})
            control->hide();
        // The reminder box has no slot of its own; its change must still enable Apply.
        connect(m_uiConfigPanel->m_chkScnrCfgWarning, &QCheckBox::stateChanged, this, [this] { NotifyPageChanged(); });
        AdjustChildSizes(this);
    } else if (page == 2) {
        m_uiConfigPanelHWIP = std::make_unique<Ui::NQScannerQTModuleConfigPanelHWIP>();
        m_uiConfigPanelHWIP->setupUi(this);
        ConnectHWIPPanel();
        AdjustChildSizes(this);
    }
    InitVars();
}

NQScannerQTModule::~NQScannerQTModule()
{
    // The base's destructor hides a shown imprinter panel, whose signals must no longer reach
    // this part of the module by then.
    if (m_pImprPanel)
        disconnect(m_pImprPanel, nullptr, this, nullptr);
    PageHost().ForgetTranslations();
    // The animation has no parent, so nothing else deletes it, and it goes first because the frame
    // is its target. Deleting the frame here also takes it off this widget's child list, so the
    // base does not delete it again. On a property-sheet page both pointers are null and the
    // deletes do nothing.
    delete m_pPreviewAnimation;
    delete m_pPreviewFrame;
}

// Each form is set up on a panel of its own, a child of the module, while the hosts are handed the
// form's layoutWidget through getCfgPanelUI and getDocPanelUI. The unique_ptrs own only the Ui
// structs; the widgets belong to their Qt parents.
void NQScannerQTModule::BuildQtHostPanels()
{
    auto* configPanel = new NQPanel(this);
    auto* docPanel = new NQPanel(this);
    auto* imprPanel = new NQPanel(this);
    m_uiConfigPanel = std::make_unique<Ui::NQScannerQTModuleConfigPanel>();
    m_uiConfigPanel->setupUi(configPanel);
    m_uiDocPanel = std::make_unique<Ui::NQScannerQTModuleDocPanel>();
    m_uiDocPanel->setupUi(docPanel);
    m_uiImprPanel = std::make_unique<Ui::NQScannerQTModuleImprPanel>();
    m_uiImprPanel->setupUi(imprPanel);
}

void NQScannerQTModule::BuildPreviewPopup()
{
    // As a Qt::Tool window the popup floats above the page instead of being clipped by it, yet it
    // stays a child of the module.
    m_pPreviewFrame = new NQFrame(this, Qt::Tool | Qt::FramelessWindowHint);
    m_pPreviewFrame->setObjectName("m_pPreviewFrame");
    m_pPreviewFrame->setStyleSheet(kPreviewFrameStyle);
    auto* layout = new QGridLayout(m_pPreviewFrame);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSizeConstraint(QLayout::SetMaximumSize);
    m_pPreviewAnimation = new QPropertyAnimation(m_pPreviewFrame, "geometry");
    m_pPreviewAnimation->setParent(nullptr); // owned by the module, deleted before the frame
    m_pImprPreview = new ZNRImprinterPreview(this);
    m_pImprPreview->setFont(m_fontPreview);
    m_pImprPreview->setToolTip(
        tr("This is approximately how the printed text will appear on the page. The horizontal position may move the "
           "printed text farther away from the page corner.<br/>The printed values for the template tokens will not "
           "match this preview."));
    // Adding the preview to the layout moves it from the module to the frame as its parent, so it
    // is deleted together with the frame.
    layout->addWidget(m_pImprPreview, 0, 0);
}

void NQScannerQTModule::BuildTokenMenu()
{
    m_pTokenMenu = new QMenu(this);
    m_pTokenMenu->setToolTipsVisible(true); // each token's tool tip gives an example
    // Only the menu text and the tool tip go through tr(). The token itself stays literal, since a
    // translated token would no longer be the one the template rules know.
    AddActionToTokenMenu(tr("{FN} - Scanner friendly name"), "{FN}", tr("Scanner friendly name (e.g. Norvy Q480 Scanner)"));
    AddActionToTokenMenu(tr("{User} - User name"), "{User}", tr("User name (e.g. Guest)"));
    AddActionToTokenMenu(tr("{Mach} - Computer name"), "{Mach}", tr("Computer name (e.g. Reception)"));
    connect(m_pTokenMenu, &QMenu::aboutToShow, this, &NQScannerQTModule::onTokenMenuShown);
    connect(m_pTokenMenu, &QMenu::aboutToHide, this, &NQScannerQTModule::onTokenMenuDone);
    m_uiImprPanel->m_btnScnrImprInsert->setMenu(m_pTokenMenu);
}

// Both constructors call this, so it must not touch any form. It resets the state to that of a
// module without a scanner; setModule_Instance later fills in what the scanner reports.
void NQScannerQTModule::InitVars()
{
    CFuncTraceHolder trace(*this, u"NQScannerQTModule::InitVars");
    m_qstrImprinterTabName = tr("&Imprinter");
    m_bPostImprinter = false;
    m_eUnits = kUnitInches;
    m_nMaxCleanCount = m_nMaxRollerCount = m_nMaxSeparationRollerCount = m_nMaxPickupRollerCount = 0;
    m_nPreviewStartWidth = 10;
    m_nPreviewStartHeight = 10;
    m_dMaxStartPos = 11.0;
    m_dPreviewScale = 1.0;
    PageHost().InitModuleBranding(*this);
    // Set after InitModuleBranding, so this tab text stands whatever that call does to the module.
    m_qstrTabText = "&Q480";
    m_qstrUserName = PlatformName(GetUserNameW, 257, "USER");
    m_qstrComputerName = PlatformName(GetComputerNameW, 16, "MYCOMPUTER");
}

// Swaps the imprinter form's plain container for an NQPanel, whose shown, hidden and resized
// signals let the preview popup follow the page. Geometry, window flags and object name are copied
// so that the panel takes the container's place unchanged.
void NQScannerQTModule::ReplaceMainWidget()
{
    QWidget* container = m_uiImprPanel->layoutWidget;
    auto* panel = new NQPanel(container->parentWidget(), container->windowFlags());
    panel->setObjectName(container->objectName());
    panel->setGeometry(container->geometry());
    // setLayout takes the layout off its widget and moves the laid-out children along.
    panel->setLayout(container->layout());
    // Only now may the container go: before the layout moved, deleting it would have destroyed the
    // imprinter controls too. The form's layoutWidget still points to it, so it is redirected at
    // once.
    delete container;
    m_uiImprPanel->layoutWidget = panel;
    m_pImprPanel = panel;
    connect(panel, &NQPanel::shown, this, &NQScannerQTModule::onPanelShown);
    connect(panel, &NQPanel::hidden, this, &NQScannerQTModule::onHideImprPreview);
    connect(panel, &NQPanel::resized, this, &NQScannerQTModule::onMoveImprPreview);
}

// Each step is guarded because a sheet page has only the controls of its own page.
void NQScannerQTModule::InitControls()
{
    if (HasAppsSettings())
        UpdateAppsSettings();
    if (m_uiDriversConfig)
        InitDriversConfig();
}

void NQScannerQTModule::setGuid(QString& guid)
{
    CNQScannerQTModuleBase::setGuid(guid);
}

void NQScannerQTModule::setModule_Instance(IDispatch* hal)
{
    // AttachHAL
    if (static_cast<IUnknown*>(hal) != static_cast<IUnknown*>(m_pHAL.Get())) {
        // When hal is null or does not offer IZNRHAL, attached stays empty and the assignment
        // releases the former HAL, leaving the module unbound. Passing the same pointer again
        // skips this block but still refreshes the pages below.
        CComPtr<IZNRHAL> attached;
        if (hal)
            hal->QueryInterface(IID_IZNRHAL, reinterpret_cast<void**>(&attached));
        m_pHAL = attached;
    }
    if (getCfgPanelUI(0))
        GetScannerInfo();
    if (getDocPanelUI(0))
        UpdateDocSettings();

    MSXML6StoreSTL store;
    if (ReadSupportedSettings(store)) {
        std::u16string postImprinter;
        // The value must be present and exactly "1". The flag decides whether getDocPanelUI(1)
        // offers the imprinter tab; when the settings cannot be read it keeps its former value.
        m_bPostImprinter = store.GetValue(u"/.//HardwareSettings/FrontPostImprinter", postImprinter) &&
                           postImprinter == u"1";
        if (m_uiImprPanel) {
            FillImprinterTypes(store);
            TakeUnitsFrom(store); // the start position opens in the scanner's unit
        }
    }
    if (m_uiConfigPanel) {
        UpdateConfigSettings();
        GetScannerInfo();
    }
    // Comes after the block above, so the pages are filled with the imprinter types and the unit
    // already taken from this scanner.
    if (m_uiDocPanel)
        UpdateDocSettings();
    if (m_uiConfigPanel)
        UpdateAppsSettings();
    if (m_uiConfigPanelHWIP)
        UpdateHWIPSettings();
    // A Qt host that found no scanner to bind (unplugged, in use, its service unreachable): its
    // pages would show nothing true, so they say so, as the property sheet's device page does.
    m_noScannerNotices.clear();
    // Only the Qt host's module has m_uiDocPanel, and it always has the configuration form as
    // well, so both can be used here. The notices of an earlier attempt were cleared first, so a
    // later successful attach leaves none behind.
    if (!m_pHAL && m_uiDocPanel) {
        const QString text = DeviceErrorText(m_hrBinding);
        m_noScannerNotices.push_back(std::make_unique<FormNotice>(m_uiConfigPanel->layoutWidget, text, "m_lblScnrUnreachable"));
        m_noScannerNotices.push_back(std::make_unique<FormNotice>(m_uiDocPanel->layoutWidget, text, "m_lblScnrDocUnreachable"));
    }
}

// The type combo offers the imprinter items the settings list, each with its Type as data.
void NQScannerQTModule::FillImprinterTypes(MSXML6StoreSTL& store)
{
    QComboBox* type = m_uiImprPanel->m_cbxScnrImprType;
    // clear() and addItem() change the current index; without the blocker, filling the list would
    // look like a choice by the user and reach the index slot.
    QSignalBlocker blocker(type);
    type->clear();
    // The settings model lists the one imprinter it drives as "TopBefore"; on a scanner that
    // reports a post-imprinter, that item is the post-imprinter unless another one is listed.
    const bool postListed = store.SelectNode(u"/.//Imprinters/List/Item[@Type='BottomAfter']");
    // Selects the whole list again after the query for "BottomAfter", because the loop steps
    // through this selection.
    if (store.SelectNode(u"/.//Imprinters/List/Item")) {
        do {
            std::u16string name;
            // In a do-while loop, continue jumps to the condition, so an item without a Type is
            // passed over and the loop still moves on.
            if (!store.GetAttribute(u"Type", name))
                continue;
            // With the flag set and only "TopBefore" listed, that item reads "Post-imprinter" but
            // keeps "TopBefore" as its data. With both listed, "TopBefore" reads "Pre-imprinter"
            // and "BottomAfter" reads "Post-imprinter".
            const bool post = name == u"BottomAfter" || (m_bPostImprinter && !postListed);
            if (name == u"TopBefore" || name == u"BottomAfter")
                type->addItem(post ? tr("Post-imprinter") : tr("Pre-imprinter"), QString::fromStdU16String(name));
        } while (store.MoveToNextSelected());
    }
    type->setToolTip(ImprinterTypeTip());
}

QString NQScannerQTModule::ImprinterTypeTip() const
{
    QString tip = tr("Select the type of imprinter you want to use.");
    // The scanner reports it as its front post-imprinter.
    if (m_bPostImprinter)
        tip += tr("<br/>The post-imprinter prints on the front side of the page, after the scan.");
    return tip;
}

void NQScannerQTModule::notifyChanged()
{
    GetScannerInfo();
    // No connector means the Qt host; a sheet page refreshes the scanner information only. The
    // document page is filled again after UpdateUnits so that it shows what that call changed.
    if (!m_pConnector) {
        if (m_uiDocPanel)
            UpdateDocSettings();
        UpdateUnits();
        if (m_uiDocPanel)
            UpdateDocSettings();
    }
}

QWidget* NQScannerQTModule::getAdvancedUI(AdvancedUIID id)
{
    return id == AdvancedUIDoubleFeed && m_uiDocPanel ? m_uiDocPanel->m_chkScnrDocDfd : nullptr;
}

// A null result means there is no such panel. Index 1 stays null until setModule_Instance has
// found a post-imprinter, so a host that asks earlier does not get the imprinter tab.
QWidget* NQScannerQTModule::getDocPanelUI(unsigned index)
{
    if (index == 0)
        return m_uiDocPanel ? m_uiDocPanel->layoutWidget : nullptr;
    if (index == 1)
        return m_bPostImprinter ? m_pImprPanel : nullptr;
    return nullptr;
}

const QString& NQScannerQTModule::getDocPanelTabName(unsigned index)
{
    // Every index but 1 gets the module's tab text, also those without a panel. The result is a
    // reference to a member, so it stays valid only as long as the module lives.
    return index == 1 ? m_qstrImprinterTabName : m_qstrTabText;
}

QWidget* NQScannerQTModule::getCfgPanelUI(unsigned index)
{
    return index == 0 && m_uiConfigPanel ? m_uiConfigPanel->layoutWidget : nullptr;
}

const QString& NQScannerQTModule::getCfgPanelTabName(unsigned)
{
    return m_qstrCfgTabName;
}

void NQScannerQTModule::slotOnLinkActivated(QString link)
{
    CFuncTraceHolder trace(*this, u"slotOnLinkActivated");
    Q480_LOG_DATA_INFO(u"link = %s", link.toStdU16String().c_str());
    // The signal takes non-const references, so both texts must be named variables; a receiver
    // that changes them changes only these locals.
    QString topic = "Scanner_Help_CSH.htm";
    QString subtopic;
    if (link == "panel_doc_scnr_help")
        subtopic = "docset_scanner_panel";
    else if (link == "panel_impr_scnr_help")
        subtopic = "imprinter";
    else {
        // An unknown link is logged and dropped before the signal, so the host is never asked for
        // a topic with an empty subtopic.
        Q480_LOG_WARN(u"There is no handler implemented for the link \"%s\".", link.toStdU16String().c_str());
        return;
    }
    emit invokeGlobalHelpTopic(topic, subtopic);
}

// Sends every top-level window a WindowBlocked event and then a WindowUnblocked one, the pair Qt
// sends around a modal dialog. sendEvent delivers at once, so the events can live on the stack.
void NQScannerQTModule::FixQTCrash()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow()) {
            QEvent blocked(QEvent::WindowBlocked);
            QApplication::sendEvent(window, &blocked);
        }
    }
    // A second pass over a freshly read list, so that no window is unblocked before all have been
    // blocked.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow()) {
            QEvent unblocked(QEvent::WindowUnblocked);
            QApplication::sendEvent(window, &unblocked);
        }
    }
}

// Controls whose change only enables the property sheet's Apply button.
void NQScannerQTModule::on_m_cbxAutoLunchFunc_currentIndexChanged(int) { NotifyPageChanged(); }
// stateChanged also fires when code sets the box, so filling a page without blocking signals
// counts as a change here too.
void NQScannerQTModule::on_m_chkFW_stateChanged(int) { NotifyPageChanged(); }
// This slot and the five below serve the HW IP page. ApplyChanges stores a page only when it
// changed, so a new switch there needs a slot like these or its change may not be saved.
void NQScannerQTModule::on_m_chkDriverHWIP_CropDeskew_stateChanged(int) { NotifyPageChanged(); }
void NQScannerQTModule::on_m_chkDriverHWIP_Moire_stateChanged(int) { NotifyPageChanged(); }
void NQScannerQTModule::on_m_chkDriverHWIP_Rotate_stateChanged(int) { NotifyPageChanged(); }
void NQScannerQTModule::on_m_chkDriverHWIP_BPD_stateChanged(int) { NotifyPageChanged(); }
void NQScannerQTModule::on_m_chkDriverHWIP_BDR_stateChanged(int) { NotifyPageChanged(); }
void NQScannerQTModule::on_m_chkDriverHWIP_Filter_stateChanged(int) { NotifyPageChanged(); }
// No widget carries this name; the slot is part of the exported class only.
void NQScannerQTModule::on_m_spnScnrImprCtIncrement_valueChanged(int) {}
