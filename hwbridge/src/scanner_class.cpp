// The hardware-interface methods of CQ480_Scanner and its pictures.
#include "scanner_class.h"

#include <cstring>

#include "platform/com/picture.h"
#include "platform/com/runtime.h"
#include "platform/icons.h"
#include "scan_defaults.h"

namespace hwbridge {

namespace {

// Answers the button application's COM calls for one scanner model: fixed texts, pictures and
// defaults come from here, while scanning and device lookup go to CKP4ZNRHAL. FinalConstruct hands
// the model's texts, limits and default record to that base, and the getters read some of them
// back. Initialize supplies the TWAIN adapter that carries this model's tone curve. Calls that may
// throw run inside Guarded, and strings and records are returned as fresh allocations that the
// caller frees.
constexpr char16_t kImageCaps[] =
    u"CUSTOMDSDATA,MOIRE,INVERT,MULTITWAIN,MULTISCANNER,DUPLEX,FLIPBACKSIDE,DOUBLEFD,LCDPROFILES,CHANNELID,ACD_GRAY";
constexpr char16_t kFriendlyName[] = u"Norvy Q480 Scanner";
constexpr char16_t kEventNames[] =
    u"SIMPLEX:DUPLEX:F01,F02,F03,F04,F05,F06,F07,F08,F09,F10,F11,F12,F13,F14,F15,F16,F17,F18,F19,F20";
constexpr char16_t kResolutions[] = u"100,150,200,300,400,500,600";
constexpr char16_t kShortName[] = u"Q480";
// Counts F01 to F20 in kEventNames, without SIMPLEX and DUPLEX; the two must change together.
constexpr SHORT kEventCount = 20;
constexpr UINT kPicturesBitmap = 201;
constexpr UINT kIconGroup = 202;
constexpr int kPictureSide = 36;
constexpr int kIconSide = 48;

HRESULT CopyText(BSTR text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null BSTR stands for an empty string, so this is success with a null result, not a failed
    // allocation.
    if (!text)
        return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewText(const char16_t* text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Image `index` of bitmap 201 (two 36 x 36 pictures, white as the mask colour).
HICON PictureIcon(ULONG index)
{
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(BridgeModuleHandle(), MAKEINTRESOURCEW(kPicturesBitmap), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap)
        return nullptr;
    HICON icon = nullptr;
    // The list serves only to cut one picture out of the strip and turn the mask colour into
    // transparency.
    if (HIMAGELIST list = ImageList_Create(kPictureSide, kPictureSide, ILC_COLOR32 | ILC_MASK, 2, 2)) {
        if (ImageList_AddMasked(list, bitmap, RGB(255, 255, 255)) >= 0)
            icon = ImageList_GetIcon(list, static_cast<int>(index), ILD_TRANSPARENT);
        ImageList_Destroy(list);
    }
    DeleteObject(bitmap);
    return icon;
}

// No exception leaves a COM method: memory runs out as E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class Call>
HRESULT Guarded(Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

HRESULT CQ480_Scanner::FinalConstruct()
{
    return Guarded([&] {
        SetModelTexts(kImageCaps, kFriendlyName, ModelHardwareId());
        SetMinimumSizes(197, 256, 17000);
        oem_ = QueryOemFeature(u"OEM1");
        // Must come before the test below, which reads the stored record back through
        // DefaultRecord.
        SetDefaultRecord(DefaultScanInfo());
        // The device is looked up now only when the record lacks the multi-scanner bit. The result
        // is dropped, so an absent device does not fail construction.
        if ((static_cast<std::uint32_t>(DefaultRecord().SupportedDataTypes) & KPSCANMODE_SUPPORT_MULTISCANNER) == 0)
            FindInstalledDevice(nullptr);
        return S_OK;
    });
}

KPSTATUS CQ480_Scanner::Initialize(KPSCANINFO* info)
{
    // An adapter that already exists is kept, so a repeated Initialize does not destroy it along
    // with its state. CTWAINwrapOver is the type whose BuildToneCurve gives this model's fixed
    // curve.
    if (!wrapper_)
        wrapper_ = std::make_unique<CTWAINwrapOver>();
    return CKP4ZNRHAL::Initialize(info);
}

HRESULT CQ480_Scanner::get_HasISISSupport(LONG*) { return E_NOTIMPL; }
HRESULT CQ480_Scanner::get_FriendlyName(BSTR* value) { return CopyText(FriendlyNameText(), value); }
HRESULT CQ480_Scanner::get_ISISDriverName(BSTR*) { return E_NOTIMPL; }

HRESULT CQ480_Scanner::IsInstalled(LONG* status)
{
    return Guarded([&] { return FindInstalledDevice(status); });
}

HRESULT CQ480_Scanner::get_EventCount(SHORT* value)
{
    if (!value)
        return E_POINTER;
    *value = kEventCount;
    return S_OK;
}

HRESULT CQ480_Scanner::get_EventNames(BSTR* value) { return NewText(kEventNames, value); }
HRESULT CQ480_Scanner::get_SupportedResolutions(BSTR* value) { return NewText(kResolutions, value); }

HRESULT CQ480_Scanner::GetPresentation(ULONG index, IPicture** picture)
{
    return Guarded([&] { return Presentation(index, picture); });
}

HRESULT CQ480_Scanner::Presentation(ULONG index, IPicture** picture)
{
    // The index is checked first, so a bad index gives E_INVALIDARG even with a null pointer, and
    // *picture is then left untouched.
    if (index > 2)
        return E_INVALIDARG;
    if (!picture)
        return E_POINTER;
    *picture = nullptr;
    // Indexes 0 and 1 are cut from the bitmap at 36 x 36; index 2 is an icon resource loaded at 48
    // x 48. Without LR_SHARED that icon is a private handle, so either way the picture can take
    // ownership.
    HICON icon = index < 2 ? PictureIcon(index)
                           : static_cast<HICON>(LoadImageW(BridgeModuleHandle(), MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                           kIconSide, kIconSide, LR_DEFAULTCOLOR));
    if (!icon)
        return E_FAIL;
    PICTDESC description{};
    description.cbSizeofstruct = sizeof(description);
    description.picType = PICTYPE_ICON;
    description.icon.hicon = icon;
    // The picture owns the icon: nothing else would ever destroy it.
    return OleCreatePictureIndirect(&description, IidOf<IPicture>(), TRUE, reinterpret_cast<void**>(picture));
}

HRESULT CQ480_Scanner::GetInterface(GUID* value)
{
    if (!value)
        return E_POINTER;
    *value = CLSID_Scanner_Q480;
    return S_OK;
}

HRESULT CQ480_Scanner::GetDevicePoperties(GUID* guid) { return GetInterface(guid); }

HRESULT CQ480_Scanner::GetDefaults(KPSCANINFO** value)
{
    // Allocated with CoTaskMemAlloc because the caller, across the COM boundary, releases it with
    // CoTaskMemFree. When memory runs out, *value is left null.
    if (!value)
        return E_POINTER;
    *value = static_cast<KPSCANINFO*>(CoTaskMemAlloc(sizeof(KPSCANINFO)));
    if (!*value)
        return E_OUTOFMEMORY;
    // A bytewise copy: KPSCANINFO must stay trivially copyable, and a pointer field would be
    // shared with the default record.
    std::memcpy(*value, &DefaultRecord(), sizeof(KPSCANINFO));
    return S_OK;
}

HRESULT CQ480_Scanner::ScanCommand(KPSCANCOMMAND command, KPSCANINFO* info, KPSTATUS* status)
{
    return Guarded([&] {
        const HRESULT result = DispatchScanCommand(command, info, status);
        // Runs after the dispatch and whether or not it succeeded; the HRESULT returned is still
        // the dispatch's.
        if (command == KPSCAN_SET_FRIENDLY_NUMBER && info)
            ApplyDfdSkip(*info);
        return result;
    });
}

HRESULT CQ480_Scanner::Scan(KPSCANCOMMAND command, KPSCANINFO* info, LONG size, BYTE* buffer, LONG* written)
{
    return Guarded([&] { return DispatchScan(command, info, size, buffer, written); });
}

HRESULT CQ480_Scanner::GetLastError(LONG* error, BSTR* errorMessage)
{
    // Both pointers are checked before either is written. The status is stored first, so it is
    // valid even when copying the text fails.
    if (!error || !errorMessage)
        return E_POINTER;
    *error = static_cast<LONG>(LastStatus());
    return CopyText(ErrorText(), errorMessage);
}

HRESULT CQ480_Scanner::get_HasMFButton(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = 1;
    return S_OK;
}

HRESULT CQ480_Scanner::get_SupportedImageCaps(BSTR* value) { return CopyText(SupportedImageCaps(), value); }
HRESULT CQ480_Scanner::get_ShortName(BSTR* value) { return NewText(kShortName, value); }

} // namespace hwbridge
