// The four module interfaces through which the platform's Qt scanning host drives a scanner's
// configuration plug-in. Abstract classes without reference counting; the host casts a plug-in's
// instance to them by their Qt interface ids. Their slot orders are fixed: never reorder.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtPlugin>

struct IDispatch;

// The plug-in's identity and life cycle in the host.
class ICvnModuleBase {
public:
    virtual ~ICvnModuleBase() = default;
    // The HAL class identifier text of the device to configure.
    virtual void setGuid(QString& guid) = 0;
    // The HAL object of the device (the plug-in asks it for IZNRHAL); null detaches.
    virtual void setModule_Instance(IDispatch* hal) = 0;
    virtual int getModuleType() = 0;
    virtual QStringList getModelList() = 0;
    virtual const QString& getModelName() = 0;
    // A new pixmap owned by the caller (a null pixmap for an unknown id, never a null pointer).
    virtual QPixmap* getImage(unsigned id) = 0;
    virtual bool isModuleEnabled() = 0;
    // Settings changed elsewhere: the plug-in refreshes its pages.
    virtual void notifyChanged() = 0;
    // Signals of the plug-in's object, declared here so the host may call them through the interface.
    virtual void moduleSettingsHaveChanged(QObject* module) = 0;
    virtual void invokeGlobalHelpTopic(QString& topic, QString& subtopic) = 0;
    virtual void setParentWidget(QWidget* parent) = 0;
};

// The host's numbers for the plug-in's single advanced controls.
enum AdvancedUIID { AdvancedUIDoubleFeed = 0 };

// Branding and the scanner-specific extras.
class ICvnModuleScanner {
public:
    virtual ~ICvnModuleScanner() = default;
    virtual const QString& getProductName() = 0;
    virtual const QString& getAccentStyleSheet() = 0;
    virtual const QString& getFontFileName() = 0;
    virtual QString filterString(QString text) = 0;
    virtual void setString(QString text) = 0;
    virtual int getScannerValue() = 0;
    virtual QWidget* getAdvancedUI(AdvancedUIID id) = 0;
};

// The document tabs: index 0 the document panel, 1 the imprinter panel (null when absent).
class ICvnModuleDocPanel {
public:
    virtual ~ICvnModuleDocPanel() = default;
    virtual QWidget* getDocPanelUI(unsigned index) = 0;
    virtual const QString& getDocPanelTabName(unsigned index) = 0;
};

// The configuration tab: index 0 the configuration panel.
class ICvnModuleCfgPanel {
public:
    virtual ~ICvnModuleCfgPanel() = default;
    virtual QWidget* getCfgPanelUI(unsigned index) = 0;
    virtual const QString& getCfgPanelTabName(unsigned index) = 0;
};

// The plug-in metadata IID the host loads.
inline constexpr char kCvnScannerPluginIid[] = "Norvy Q480_Qt5Interface";

Q_DECLARE_INTERFACE(ICvnModuleBase, "corvaneqt.Tessivo.ICvnModule/1.2")
Q_DECLARE_INTERFACE(ICvnModuleScanner, "corvaneqt.Tessivo.ICvnModuleScanner/1.3")
Q_DECLARE_INTERFACE(ICvnModuleDocPanel, "corvaneqt.Tessivo.ICvnModuleDocPanel/1.1")
Q_DECLARE_INTERFACE(ICvnModuleCfgPanel, "corvaneqt.Tessivo.ICvnModuleCfgPanel/1.1")
