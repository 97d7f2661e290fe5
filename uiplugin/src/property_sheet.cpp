// The property-sheet exports: up to three pages of the scanner's device property sheet, each a
// module inside the host's page window, sharing one in-process HAL bound to the service.
#include <QApplication>
#include <QCoreApplication>

#include "module.h"
#include "page_host.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/processes.h"
#include "platform/windows.h"
#include "qtwinmigrate/qwinwidget.h"

namespace {

constexpr UINT kGetTabControl = 0x474; // PSM_GETTABCONTROL
constexpr int kSheetButtons[] = {1, 2, 0x3021, 9}; // OK, Cancel, Apply, Help

struct PageName {
    const char* context;
    const char* text;
};
constexpr PageName kPageNames[] = {{"Global", QT_TRANSLATE_NOOP("Global", "Device settings")},
                                   {"Global", QT_TRANSLATE_NOOP("Global", "Driver settings")},
                                   {"NQScannerQTModule", QT_TRANSLATE_NOOP("NQScannerQTModule", "HW IP")}};

// The class identifier text as XML character data: the host's text is never markup.
std::u16string EscapeXmlText(const std::u16string& text)
{
    std::u16string escaped;
    for (char16_t c : text) {
        switch (c) {
        case u'&': escaped += u"&amp;"; break;
        case u'<': escaped += u"&lt;"; break;
        case u'>': escaped += u"&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

LONG Width(const RECT& rect) { return rect.right - rect.left; }
LONG Height(const RECT& rect) { return rect.bottom - rect.top; }

// Creates the in-process HAL and binds it to the service with code 14; null when either fails,
// result then that step's failure (the class text's, the creation's or code 14's answer).
CComPtr<IZNRHAL> CreateBoundHal(LPCWSTR inprocClsid, LPCWSTR halClsid, HRESULT& result)
{
    CLSID clsid{};
    CComPtr<IZNRHAL> hal;
    result = CLSIDFromString(inprocClsid, &clsid);
    if (FAILED(result))
        return nullptr;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
    if (FAILED(result) || !hal)
        return nullptr;
    CComBSTR request(u"<HAL_CLSID>\r\n\t" + EscapeXmlText(halClsid ? halClsid : u"") + u"\r\n</HAL_CLSID>");
    CComBSTR answer;
    VARIANT in;
    VARIANT out;
    VariantInit(&in);
    VariantInit(&out);
    result = hal->raw_Control(ZNRHAL_CC_OPEN_SCANNER, request, &answer, &in, &out);
    VariantClear(&in);
    VariantClear(&out);
    return result == S_OK ? hal : nullptr;
}

// Fits the sheet around the page: the page window and its tab control grow, the sheet's buttons move.
void FitSheetToPage(HWND pageWindow, HWND pageWidget)
{
    HWND sheet = GetParent(pageWindow);
    LockWindowUpdate(sheet);
    auto tab = reinterpret_cast<HWND>(SendMessageW(sheet, kGetTabControl, 0, 0));
    RECT sheetRect{}, tabRect{}, widgetRect{}, pageRect{};
    GetWindowRect(sheet, &sheetRect);
    GetWindowRect(tab, &tabRect);
    GetWindowRect(pageWidget, &widgetRect);
    GetWindowRect(pageWindow, &pageRect);
    SetWindowPos(pageWindow, nullptr, 0, 0, Width(widgetRect) + 12, Height(widgetRect),
                 SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetWindowPos(pageWidget, nullptr, 6, 6, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_SHOWWINDOW);
    // The tab control must hold the page where it stands inside it: the page's offset from the
    // tab control's corner, the page, and the frame.
    LONG neededWidth = Width(widgetRect) + (pageRect.left - tabRect.left) + GetSystemMetrics(SM_CXDLGFRAME) + 12;
    LONG neededHeight = Height(widgetRect) + (pageRect.top - tabRect.top) + GetSystemMetrics(SM_CYDLGFRAME);
    if (neededWidth <= Width(tabRect) && neededHeight <= Height(tabRect)) {
        LockWindowUpdate(nullptr);
        return;
    }
    LONG width = std::max(neededWidth, Width(tabRect));
    LONG height = std::max(neededHeight, Height(tabRect));
    LONG dx = width - Width(tabRect);
    LONG dy = height - Height(tabRect);
    SetWindowPos(tab, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetWindowPos(sheet, nullptr, 0, 0, Width(sheetRect) + dx, Height(sheetRect) + dy,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    for (int id : kSheetButtons) {
        HWND button = GetDlgItem(sheet, id);
        RECT buttonRect{};
        if (!button || !GetWindowRect(button, &buttonRect))
            continue;
        POINT topLeft{buttonRect.left, buttonRect.top};
        ScreenToClient(sheet, &topLeft);
        SetWindowPos(button, nullptr, topLeft.x + dx, topLeft.y + dy, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_SHOWWINDOW);
    }
    LockWindowUpdate(nullptr);
    RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE);
}

bool HostIsOldExplorer()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version) || version.dwMajorVersion >= 6)
        return false;
    char16_t path[260] = {};
    GetModuleFileNameW(nullptr, path, 260);
    return QString::fromStdU16String(path).toLower().contains("explorer.exe");
}

// After the last page: the application the plug-in started goes, and the shared HAL is released.
void ReleaseSharedState(CHWPropPageHost& host)
{
    if (QCoreApplication::instance() && host.m_bAppCreated && host.m_lstPages.isEmpty()) {
        host.ForgetTranslations();
        QMfcApp::unplugInstance();
        host.m_bAppCreated = false;
    }
    if (host.m_pHAL && host.m_lstPages.isEmpty()) {
        LONG status = 0;
        host.m_pHAL->raw_UnlockScanner(&status);
        CComBSTR answer;
        VARIANT in;
        VARIANT out;
        VariantInit(&in);
        VariantInit(&out);
        host.m_pHAL->raw_Control(ZNRHAL_CC_CLOSE_SCANNER, nullptr, &answer, &in, &out);
        VariantClear(&in);
        VariantClear(&out);
        host.m_pHAL.Release();
    }
}

} // namespace

CHWPropPageHost::CHWPropPageHost() = default;
CHWPropPageHost::~CHWPropPageHost() = default;

CHWPropPageHost& PageHost()
{
    static CHWPropPageHost host;
    return host;
}

// Library load and unload stand for the DLL's process attach and detach.
__attribute__((constructor)) static void OnLibraryLoaded()
{
    PageHost().m_strLanguageLetters = u"BREFIGSCT";
}

__attribute__((destructor)) static void OnLibraryUnloaded()
{
    PageHost().ForgetTranslations();
}

extern "C" {

Q_DECL_EXPORT int GetHWPPCount()
{
    return PageHost().m_nPageCount;
}

Q_DECL_EXPORT int GetHWPPName(int page, BSTR* name)
{
    CHWPropPageHost& host = PageHost();
    host.LoadTranslations();
    int found = 0;
    if (page >= 0 && page < host.m_nPageCount && name) {
        QString text = QCoreApplication::translate(kPageNames[page].context, kPageNames[page].text);
        *name = platform::AllocBstr(text.toStdU16String());
        found = 1;
    }
    if (QCoreApplication::instance() && host.m_bAppCreated && host.m_lstPages.isEmpty()) {
        host.ForgetTranslations();
        QMfcApp::unplugInstance();
        host.m_bAppCreated = false;
    }
    return found;
}

Q_DECL_EXPORT int CreateHWPropPage(int page, HINSTANCE /*module*/, HWND pageWindow, void* userData,
                                   LPCWSTR inprocClsid, LPCWSTR halClsid, void (*changed)(void*, int))
{
    CHWPropPageHost& host = PageHost();
    if (page < 0 || page >= host.m_nPageCount)
        return 0;
    // Without the scanner (unplugged, in use, its service unreachable) the pages are built all
    // the same: the driver settings and the hardware image processing need only HWProps.ini, and
    // the device settings say why they cannot be shown. The next page tries the binding again.
    HRESULT bound = S_OK;
    if (!host.m_pHAL)
        host.m_pHAL = CreateBoundHal(inprocClsid, halClsid, bound);
    host.LoadTranslations();
    auto* pageWidget = new QWinWidget(pageWindow);
    if (!pageWidget->nativeHandle()) {
        delete pageWidget;
        return 0;
    }
    auto* module = new NQScannerQTModule(nullptr, pageWidget, userData, page, changed);
    module->move(0, 0);
    pageWidget->show();
    if (GetParent(pageWindow))
        FitSheetToPage(pageWindow, pageWidget->nativeHandle());
    QString guid = QString::fromStdU16String(halClsid ? halClsid : u"");
    module->setGuid(guid);
    if (HWND sheet = GetParent(pageWindow))
        SetWindowTextW(sheet, module->WindowTitle().toStdU16String().c_str());
    module->setModule_Instance(host.m_pHAL.Get());
    if (!host.m_pHAL)
        module->ShowScannerUnreachable(bound);
    module->InitControls();
    host.m_lstPages.append(module);
    if (HWND sheet = GetParent(pageWindow)) {
        RECT sheetRect{};
        GetWindowRect(sheet, &sheetRect);
        SetWindowPos(pageWidget->nativeHandle(), nullptr, 0, 0, Width(sheetRect) + 200, Height(sheetRect) + 200,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    }
    module->show();
    return 1;
}

Q_DECL_EXPORT void DestroyHWPropPage(int page)
{
    CHWPropPageHost& host = PageHost();
    if (host.m_lstPages.isEmpty())
        return;
    const bool destroyAll = HostIsOldExplorer();
    bool deleted = false;
    for (auto entry = host.m_lstPages.begin(); entry != host.m_lstPages.end();) {
        NQScannerQTModule* module = *entry;
        if (!destroyAll && module->PageType() != page) {
            ++entry;
            continue;
        }
        QWidget* pageWidget = module->HostWidget();
        delete module;
        delete pageWidget;
        deleted = true;
        entry = host.m_lstPages.erase(entry);
        if (!destroyAll)
            break;
    }
    if (deleted)
        ReleaseSharedState(host);
}

Q_DECL_EXPORT int ApplyChanges(int page)
{
    for (NQScannerQTModule* module : PageHost().m_lstPages)
        if (module->PageType() == page)
            module->ApplyChanges();
    return 1;
}

} // extern "C"
