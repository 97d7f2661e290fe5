// The settings path of every page: the HAL call wrapper, XPath helpers, the binders that set a
// widget from the settings document, the writers and the queued changes.
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "module_base.h"
#include "platform/com/bstr_holders.h"
#include "platform/errors.h"
#include "settings/store_helpers.h"
#include "support/func_trace.h"
#include "support/xml/msxml6_store.h"

namespace {

// Moves scanner settings between the HAL and the page widgets as one XML document.
// ReadSupportedSettings loads the document into a store, and the binders look up a path in such a
// store to set a widget's value, enabled state and tool tips. The writers each load a fresh copy,
// change nodes in it and send the whole document back through WriteSettingsDocument. A range write
// with a delay is queued instead, and OnSettingsChangedTimer applies the queue to one fresh copy
// and sends it once. Both directions end in SendHALControl.
std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

QString ToQ(const std::u16string& text) { return QString::fromStdU16String(text); }

// Leading digits (with a sign) as _wtoi reads them; 0 when there are none.
long long LeadingInteger(const std::u16string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    // Either sign is consumed here, but only a minus sets the flag, so "+7" gives 7 and "-40 dpi"
    // gives -40.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long value = 0;
    // The bound stops reading after at most twelve significant digits, long before a long long
    // could overflow. "12.5" gives 12, because the point ends the loop.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000000LL; ++i)
        value = value * 10 + (text[i] - u'0');
    return negative ? -value : value;
}

// Enables or disables a bound widget and its dependents, each with its tool tip.
void GateWidgets(QWidget* widget, const QList<QWidget*>& dependents, bool enabled, const QString& widgetTip,
                 const QString& dependentTip)
{
    widget->setEnabled(enabled);
    widget->setToolTip(widgetTip);
    for (QWidget* dependent : dependents) {
        dependent->setEnabled(enabled);
        dependent->setToolTip(dependentTip);
    }
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

} // namespace

// Only code and xmlIn go through as given; each omitted output or VARIANT is replaced by a local
// one, so raw_Control gets no null pointer for them. Failures are logged and returned, and callers
// must check the result.
HRESULT CNQScannerQTModuleBase::SendHALControl(long code, BSTR xmlIn, BSTR* xmlOut, VARIANT* in, VARIANT* out)
{
    // This is what callers get while m_pHAL is unset. It is declared before the trace, which holds
    // its address, so it outlives the trace.
    HRESULT result = E_NOINTERFACE;
    CFuncTraceHolder trace(*this, u"SendHALControl");
    trace.ReturnHRESULT(&result,
                        u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                        static_cast<unsigned>(code), xmlIn ? xmlIn : u"NULL",
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(xmlOut)),
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(in)),
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(out)));
    if (!m_pHAL)
        return result;
    CComBSTR localOut;
    VARIANT localIn;
    VARIANT localVariantOut;
    VariantInit(&localIn);
    VariantInit(&localVariantOut);
    BSTR* output = xmlOut ? xmlOut : &localOut;
    result = m_pHAL->raw_Control(code, xmlIn, output, in ? in : &localIn, out ? out : &localVariantOut);
    if (FAILED(result))
        Q480_LOG_ERROR(u"SendHALControl Exception caught. Error = 0x%08X, Description: %s",
                       static_cast<unsigned>(result), QString::fromUtf8(platform::ComError(result).what()).toStdU16String().c_str());
    // The caller asked for no XML, so the text is logged here before localOut frees it.
    if (!xmlOut && localOut.m_str)
        Q480_LOG_WARN(u"SendHALControl losing orphaned XML output: %s", localOut.m_str);
    VariantClear(&localIn);
    VariantClear(&localVariantOut);
    return result;
}

// True needs exactly S_OK, some XML that loads and a root to select. *result carries the HAL
// call's code alone, so false can come with S_OK when the XML is absent or does not load.
bool CNQScannerQTModuleBase::ReadSupportedSettings(MSXML6StoreSTL& store, HRESULT* result)
{
    CComBSTR xml;
    HRESULT read = SendHALControl(ZNRHAL_CC_GET_SUPPORTED, nullptr, &xml, nullptr, nullptr);
    if (result)
        *result = read;
    return read == S_OK && xml.m_str && store.LoadXML(xml.m_str) && store.SelectRoot();
}

// Sends the complete document, not just the changed nodes, so the store must hold everything
// ReadSupportedSettings loaded.
HRESULT CNQScannerQTModuleBase::WriteSettingsDocument(MSXML6StoreSTL& store, bool notify)
{
    std::u16string text;
    if (!store.GetXML(text))
        return E_FAIL;
    CComBSTR input(text);
    HRESULT result = SendHALControl(ZNRHAL_CC_SET_CURRENT, input, nullptr, nullptr, nullptr);
    // Other success codes, such as S_FALSE, also return here, so the write is neither counted nor
    // announced.
    if (result != S_OK)
        return result;
    // Counted before the notice, so code that the notice runs already sees the new number.
    ++m_nStoredSettingsWrites;
    if (notify)
        moduleSettingsHaveChanged(this);
    return result;
}

// Climbs from the store's current node to the root, putting each step in front of the path. With
// the ID and value predicates on, a Value of 200 could give
// /Settings/Setting[@ID="Dpi"]/Enum/Value[.="200"].
std::u16string CNQScannerQTModuleBase::BuildNodeXPath(MSXML6StoreSTL& store, bool valuePredicate,
                                                      bool dependsOnPredicate, bool typePredicate, bool idPredicate)
{
    // The climb moves the store's current node, so the position is saved first and handed to a
    // scope guard.
    ReleaseStoreContext restore(store, store.SaveContext());
    std::u16string path;
    bool first = true;
    do {
        std::u16string name;
        if (!store.GetNodeName(name) || name == u"#document")
            break;
        std::u16string step = name;
        std::u16string value;
        // Only the starting node is matched by its text; an empty text adds no predicate.
        if (first && valuePredicate && name == u"Value" && store.GetText(value) && !value.empty())
            step += u"[.=" + Quoted(value) + u"]";
        if (idPredicate && store.GetAttribute(u"ID", value))
            step += u"[@ID=" + Quoted(value) + u"]";
        if (typePredicate && store.GetAttribute(u"Type", value))
            step += u"[@Type=" + Quoted(value) + u"]";
        // A starting node without the attribute gets an explicit not(), or the path would also
        // match siblings that differ only by having DependsOnValue. Ancestors without it get
        // nothing.
        if (dependsOnPredicate) {
            if (store.GetAttribute(u"DependsOnValue", value))
                step += u"[@DependsOnValue=" + Quoted(value) + u"]";
            else if (first)
                step += u"[not(@DependsOnValue)]";
        }
        path = u"/" + step + path;
        first = false;
    } while (store.MoveToParent());
    return path;
}

// Counts direct children of the node at xpath, all of them when name is null. A missing node or
// one without children gives 0.
int CNQScannerQTModuleBase::CountEnumValues(MSXML6StoreSTL& store, const char16_t* xpath, const char16_t* name)
{
    std::unique_ptr<XmlStoreContext> saved = store.SaveContext();
    if (!saved)
        return 0;
    ReleaseStoreContext restore(store, std::move(saved));
    if (!store.SelectNode(xpath) || !store.MoveToFirstChild())
        return 0;
    int count = 0;
    do {
        std::u16string nodeName;
        if (!name || (store.GetNodeName(nodeName) && nodeName == name))
            ++count;
    } while (store.MoveToNextSibling());
    return count;
}

// Shows the value marked IsCurrent and enables the widget only if there is a real choice. The
// checks run in order: inactive, unsupported widget class (left untouched), then no current value.
// Setting the value can emit the widget's change signal, so connected slots may run during
// binding.
void CNQScannerQTModuleBase::BindEnumWidget(MSXML6StoreSTL& store, QString path, const QMap<QString, int>& indexOf,
                                            QWidget* widget, const QList<QWidget*>& dependents, bool active,
                                            QString tipEnabled, QString tipInactive, QString tipSingle,
                                            QString tipMissing)
{
    if (!widget)
        return;
    auto setAll = [&](bool enabled, const QString& widgetTip, const QString& dependentTip) {
        GateWidgets(widget, dependents, enabled, widgetTip, dependentTip);
    };
    if (!active) {
        setAll(false, tipInactive, tipInactive);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(widget);
    auto* check = qobject_cast<QCheckBox*>(widget);
    auto* list = qobject_cast<QListWidget*>(widget);
    if (!combo && !check && !list)
        return;
    std::u16string value;
    if (!store.SelectNode(ToU16(path + "/Enum/Value[@IsCurrent='true']").c_str()) || !store.GetText(value)) {
        setAll(false, tipMissing, tipMissing);
        return;
    }
    // A value missing from the map becomes -1, which clears the selection of a combo box or list
    // and leaves a check box unticked. For a check box the map must give the ticked value index 1.
    int index = indexOf.value(ToQ(value), -1);
    if (combo)
        combo->setCurrentIndex(index);
    else if (check)
        check->setChecked(index == 1);
    else
        list->setCurrentRow(index);
    // Both sides must offer at least two values: the map what the widget can show, the document
    // what the scanner supports. With two map entries but one Value node the widget is disabled.
    bool single = indexOf.size() < 2 || CountEnumValues(store, ToU16(path + "/Enum").c_str(), u"Value") < 2;
    setAll(!single, single ? tipSingle : tipEnabled, single ? tipSingle : QString());
}

// Takes limits, step and value from the Range/Value node. The integer flag selects whole-number
// handling for spin boxes and sliders; a double spin box is handled the same way with either
// setting.
void CNQScannerQTModuleBase::BindRangeWidget(MSXML6StoreSTL& store, QString path, QWidget* widget,
                                             const QList<QWidget*>& dependents, bool active, QString tipEnabled,
                                             QString tipInactive, QString tipFixed, QString tipMissing, bool integer)
{
    if (!widget)
        return;
    auto setAll = [&](bool enabled, const QString& widgetTip, const QString& dependentTip) {
        GateWidgets(widget, dependents, enabled, widgetTip, dependentTip);
    };
    if (!active) {
        setAll(false, tipInactive, tipInactive);
        return;
    }
    auto* spin = qobject_cast<QSpinBox*>(widget);
    auto* slider = qobject_cast<QSlider*>(widget);
    auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget);
    if (!spin && !slider && !doubleSpin)
        return;
    if (!store.SelectNode(ToU16(path + "/Range/Value").c_str())) {
        setAll(false, tipMissing, tipMissing);
        return;
    }
    // Range, enabled state and tool tips are left alone too, until a later bind finds the widget
    // without focus.
    if (widget->hasFocus())
        return; // a value being typed is not overwritten
    std::u16string minimum, maximum, step, value;
    if (!store.GetAttribute(u"Minimum", minimum) || !store.GetAttribute(u"Maximum", maximum) ||
        !store.GetAttribute(u"Step", step) || !store.GetText(value))
        return;
    if (integer && (spin || slider)) {
        // A step of 0, or one without leading digits, becomes 1, since the limits are divided by
        // it.
        long long stepValue = LeadingInteger(step);
        if (stepValue == 0)
            stepValue = 1;
        // LeadingInteger can return more than an int holds, so the result is limited before the
        // cast.
        int low = static_cast<int>(std::clamp<long long>(LeadingInteger(minimum) / stepValue, INT32_MIN, INT32_MAX));
        int high = static_cast<int>(std::clamp<long long>(LeadingInteger(maximum) / stepValue, INT32_MIN, INT32_MAX));
        int current = static_cast<int>(std::clamp<long long>(LeadingInteger(value), INT32_MIN, INT32_MAX));
        if (spin) {
            // The range has to come first: setValue limits its argument to the current range, so
            // with an old range of 0 to 10 a value of 50 would end up as 10.
            spin->setRange(low, high);
            spin->setSingleStep(1);
            spin->setValue(current);
        } else {
            slider->setRange(low, high);
            slider->setSingleStep(1);
            slider->setPageStep(1);
            slider->setValue(current);
        }
    } else if (doubleSpin) {
        double stepValue = ParseDoubleC(step.c_str());
        doubleSpin->setRange(ParseDoubleC(minimum.c_str()), ParseDoubleC(maximum.c_str()));
        doubleSpin->setSingleStep(stepValue == 0.0 ? 1.0 : stepValue);
        doubleSpin->setValue(ParseDoubleC(value.c_str()));
    } else {
        return;
    }
    // Equal limits leave nothing to adjust, so the widget is disabled with the fixed tip.
    bool adjustable = minimum != maximum;
    setAll(adjustable, adjustable ? tipEnabled : tipFixed, adjustable ? QString() : tipFixed);
}

// Sets IsCurrent only on the values listed, so the one being switched off must be listed too, as
// in Off=false, On=true. The edits are made in a local copy, so a value that cannot be found
// returns E_FAIL with nothing sent.
HRESULT CNQScannerQTModuleBase::WriteEnumSetting(QString path, const QMap<QString, bool>& values, bool notify)
{
    MSXML6StoreSTL store;
    HRESULT result = S_OK;
    if (!ReadSupportedSettings(store, &result))
        return result;
    // QMap iterates its keys in ascending order.
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        if (!store.SelectNode(ToU16(path + "/Enum/Value[.='" + entry.key() + "']").c_str()) ||
            !store.SetAttribute(u"IsCurrent", entry.value() ? u"true" : u"false"))
            return E_FAIL;
    }
    return WriteSettingsDocument(store, notify);
}

// Reads the widget's number, limits it to the document's range and stores it. A delayMs of -1
// writes at once; other values queue the change.
HRESULT CNQScannerQTModuleBase::WriteRangeSetting(QString path, QObject* widget, int delayMs, bool notify)
{
    if (!widget)
        return S_OK;
    MSXML6StoreSTL store;
    HRESULT result = S_OK;
    if (!ReadSupportedSettings(store, &result))
        return result;
    std::u16string minimum, maximum;
    if (!store.SelectNode(ToU16(path + "/Range/Value").c_str()) || !store.GetAttribute(u"Minimum", minimum) ||
        !store.GetAttribute(u"Maximum", maximum))
        return result;
    QString text;
    // std::clamp is undefined when the upper limit is below the lower one, so the upper is raised
    // if needed: limits 10 and 5 act as 10 and 10. Double values are written with one decimal,
    // 12.34 as 12.3.
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        text = QString::number(std::clamp<long long>(spin->value(), LeadingInteger(minimum),
                                                     std::max(LeadingInteger(minimum), LeadingInteger(maximum))));
    else if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
        text = QString::number(std::clamp<long long>(slider->value(), LeadingInteger(minimum),
                                                     std::max(LeadingInteger(minimum), LeadingInteger(maximum))));
    else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget))
        text = QString::number(std::clamp(doubleSpin->value(), ParseDoubleC(minimum.c_str()),
                                          std::max(ParseDoubleC(minimum.c_str()), ParseDoubleC(maximum.c_str()))), 'f', 1);
    else
        return E_FAIL;
    // Only the path and the text are queued; the document read here served for the limits and is
    // dropped. The return value 1 equals S_FALSE, a success code that differs from the S_OK of a
    // finished write.
    if (delayMs != -1) {
        QueueSettingChange({path + "/Range/Value", QString(), text}, delayMs);
        return 1;
    }
    if (!store.SetText(ToU16(text).c_str()))
        return result;
    return WriteSettingsDocument(store, notify);
}

// Changes just the node SelectNode stops at, while a queued change is applied to all selected
// nodes.
HRESULT CNQScannerQTModuleBase::WriteSettingText(QString xpath, QString text, bool notify)
{
    MSXML6StoreSTL store;
    HRESULT result = S_OK;
    if (!ReadSupportedSettings(store, &result))
        return result;
    if (!store.SelectNode(ToU16(xpath).c_str()) || !store.SetText(ToU16(text).c_str()))
        return result;
    return WriteSettingsDocument(store, notify);
}

// Restarts the countdown on each call: with 500 ms, changes at 0 and 300 ms lead to one run at 800
// ms.
void CNQScannerQTModuleBase::StartSettingsTimer(int ms)
{
    m_tmrSettings.stop();
    m_tmrSettings.start(ms);
}

// One timer serves the whole queue, so the delay of the latest change decides when all of them are
// written.
void CNQScannerQTModuleBase::QueueSettingChange(QueuedSettingChange change, int delayMs)
{
    m_lstQueuedChanges.append(std::move(change));
    StartSettingsTimer(delayMs);
}

// Applies the queued changes oldest first, so the last of several changes to one node wins, then
// sends them in a single write.
void CNQScannerQTModuleBase::OnSettingsChangedTimer()
{
    MSXML6StoreSTL store;
    HRESULT result = S_OK;
    if (!ReadSupportedSettings(store, &result)) {
        SettingsChangeNotStored(result); // the queue stays for the run the next change starts
        return;
    }
    bool changed = false;
    while (!m_lstQueuedChanges.isEmpty()) {
        QueuedSettingChange change = m_lstQueuedChanges.takeFirst();
        // A change whose path matches nothing in the fresh document is dropped, and the rest still
        // go ahead.
        if (!store.SelectNode(ToU16(change.xpath).c_str()))
            continue;
        do {
            // An empty attribute name means the element's text is the target.
            bool applied = change.attribute.isEmpty()
                               ? store.SetText(ToU16(change.value).c_str())
                               : store.SetAttribute(ToU16(change.attribute).c_str(), ToU16(change.value).c_str());
            changed = changed || applied;
        } while (store.MoveToNextSelected());
    }
    // If no node took a change, the HAL call and the notice are both spared.
    if (!changed)
        return;
    result = WriteSettingsDocument(store, true);
    if (result != S_OK)
        SettingsChangeNotStored(result);
}
