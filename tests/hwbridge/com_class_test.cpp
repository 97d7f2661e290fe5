// The hardware-interface class as the button application sees it: created through COM from
// its registration, its constant answers, null out-pointers, pictures and defaults.
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "bridge_fixture.h"
#include "platform/com/picture.h"
#include "platform/com/runtime.h"
#include "platform/icons.h"
#include "scan_defaults.h"

namespace {

using namespace hwbridge;

// Checks the scanner class through its COM interface and the module that holds it. SetUp has
// CreateComClass fill both the module handle and the interface pointer, and each test then calls
// the object or reads the module's resources and exports. Strings, records and pictures that a
// call hands out belong to the test, which frees or releases them. The last test releases the
// object itself and clears the shared pointer, which TearDown relies on.
class ComClassTest : public bridge_testing::BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bridge_testing::CreateComClass(bridge_, scanner_);
    }
    void TearDown() override
    {
        // The object is released before its module is freed, because the code that Release runs
        // lies in that module. The null checks cover a SetUp that stopped early and a test that
        // has already released the object.
        if (scanner_)
            scanner_->Release();
        if (bridge_)
            FreeLibrary(bridge_);
        CoUninitialize();
    }
    static std::u16string Take(BSTR text)
    {
        // The text is copied before the BSTR is freed, so the result stays valid after
        // SysFreeString.
        std::u16string copy(platform::BstrView(text));
        SysFreeString(text);
        return copy;
    }

    HMODULE bridge_ = nullptr;
    IHardwareInterface* scanner_ = nullptr;
};

TEST_F(ComClassTest, TextPropertiesAndNullOutPointers)
{
    // Each getter is wrapped in a function, so one row can be run twice: with a real out-pointer
    // for the text and with null for the error.
    struct Case {
        const char* what;
        std::function<HRESULT(BSTR*)> get;
        std::u16string expected;
    };
    IHardwareInterface* s = scanner_;
    const Case cases[] = {
        {"FriendlyName", [s](BSTR* v) { return s->get_FriendlyName(v); }, u"Norvy Q480 Scanner"},
        {"EventNames", [s](BSTR* v) { return s->get_EventNames(v); },
         u"SIMPLEX:DUPLEX:F01,F02,F03,F04,F05,F06,F07,F08,F09,F10,F11,F12,F13,F14,F15,F16,F17,F18,F19,F20"},
        {"SupportedResolutions", [s](BSTR* v) { return s->get_SupportedResolutions(v); }, u"100,150,200,300,400,500,600"},
        {"SupportedImageCaps", [s](BSTR* v) { return s->get_SupportedImageCaps(v); },
         u"CUSTOMDSDATA,MOIRE,INVERT,MULTITWAIN,MULTISCANNER,DUPLEX,FLIPBACKSIDE,DOUBLEFD,LCDPROFILES,CHANNELID,ACD_GRAY"},
        {"ShortName", [s](BSTR* v) { return s->get_ShortName(v); }, u"Q480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BSTR text = nullptr;
        EXPECT_EQ(c.get(&text), S_OK);
        EXPECT_EQ(Take(text), c.expected);
        EXPECT_EQ(c.get(nullptr), E_POINTER);
    }
    SHORT count = 0;
    EXPECT_EQ(scanner_->get_EventCount(&count), S_OK);
    EXPECT_EQ(count, 20);
    LONG value = 0;
    EXPECT_EQ(scanner_->get_HasMFButton(&value), S_OK);
    EXPECT_EQ(value, 1);
    // The out-pointer is valid here, so the error means that the property is not supported, not
    // that an argument was bad.
    EXPECT_EQ(scanner_->get_HasISISSupport(&value), E_NOTIMPL);
    BSTR text = nullptr;
    EXPECT_EQ(scanner_->get_ISISDriverName(&text), E_NOTIMPL);
    // All seven calls run while the list is built, before the first result is compared.
    // GetLastError appears twice because a null in either of its two places must be refused.
    for (HRESULT hr : {scanner_->get_EventCount(nullptr), scanner_->get_HasMFButton(nullptr),
                       scanner_->GetInterface(nullptr), scanner_->GetDevicePoperties(nullptr),
                       scanner_->GetDefaults(nullptr), scanner_->GetLastError(nullptr, &text),
                       scanner_->GetLastError(&value, nullptr)})
        EXPECT_EQ(hr, E_POINTER);
    EXPECT_EQ(scanner_->IsInstalled(nullptr), S_OK); // discovery runs, nothing is written
}

TEST_F(ComClassTest, IdentityDefaultsAndLastError)
{
    GUID first{}, second{};
    EXPECT_EQ(scanner_->GetInterface(&first), S_OK);
    EXPECT_EQ(scanner_->GetDevicePoperties(&second), S_OK);
    // Both calls must give the class id itself, so the second is compared with the first.
    EXPECT_EQ(std::memcmp(&first, &CLSID_Scanner_Q480, sizeof(GUID)), 0);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(GUID)), 0);

    KPSCANINFO* defaults = nullptr;
    // An ASSERT, because the record is read through the pointer just below. It arrives in task
    // memory, which the caller frees with CoTaskMemFree.
    ASSERT_EQ(scanner_->GetDefaults(&defaults), S_OK);
    const KPSCANINFO expected = DefaultScanInfo();
    EXPECT_EQ(std::memcmp(defaults, &expected, sizeof(KPSCANINFO)), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(defaults->SupportedDataTypes), 0x38222807u);
    CoTaskMemFree(defaults);

    // Both variables start with values that differ from the expected ones, so the checks prove
    // that the call wrote them. With no error the message is null, not an empty string, and there
    // is nothing to free.
    LONG error = -1;
    BSTR message = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(scanner_->GetLastError(&error, &message), S_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(message, nullptr);
}

TEST_F(ComClassTest, PicturesAreOwnedIcons)
{
    IPicture* picture = nullptr;
    // Index 3 is past the last picture and the pointer is null as well: the answer shows that the
    // index is judged before the pointer.
    EXPECT_EQ(scanner_->GetPresentation(3, nullptr), E_INVALIDARG);
    EXPECT_EQ(scanner_->GetPresentation(0, nullptr), E_POINTER);
    for (auto [index, side] : {std::pair{0u, 36}, {1u, 36}, {2u, 48}}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(scanner_->GetPresentation(index, &picture), S_OK);
        SHORT type = 0;
        picture->get_Type(&type);
        EXPECT_EQ(type, PICTYPE_ICON);
        OLE_XSIZE_HIMETRIC width = 0;
        picture->get_Width(&width);
        // The width is in units of 0.01 mm, 2540 to the inch, taken at 96 dots per inch; adding 48
        // rounds to the nearest. For 36 pixels this is (91440 + 48) / 96 = 953, for 48 pixels
        // 1270.
        EXPECT_EQ(width, (side * 2540 + 48) / 96);
        OLE_HANDLE handle = 0;
        picture->get_Handle(&handle);
        auto icon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(handle));
        ICONINFO info{};
        // GetIconInfo makes new bitmaps for the caller, so both are deleted below, apart from the
        // icon.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof(colour), &colour);
        EXPECT_EQ(colour.bmWidth, side);
        HDC dc = CreateCompatibleDC(nullptr);
        // In an icon's mask a white pixel lets the background through and a black one is drawn.
        // The second sample lies at (18, 24) for side 36 and at (24, 32) for side 48.
        SelectObject(dc, info.hbmMask);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));          // the corner is transparent
        EXPECT_EQ(GetPixel(dc, side / 2, side * 2 / 3), RGB(0, 0, 0)); // the body is not
        // The DC goes first, since a bitmap cannot be deleted while it is selected into one.
        DeleteDC(dc);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        picture->Release();
        EXPECT_FALSE(DestroyIcon(icon)); // the picture destroyed it with its last reference
    }
}

TEST_F(ComClassTest, IconGroupHoldsEverySizeAtEveryDepth)
{
    HRSRC resource = FindResourceW(bridge_, MAKEINTRESOURCEW(202), RT_GROUP_ICON);
    ASSERT_NE(resource, nullptr);
    // The data is read in the layout of an .ico file: a 6-byte header with the image count at byte
    // 4, then 16-byte entries that end in an offset from the start of the data.
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(bridge_, resource)));
    const std::size_t size = SizeofResource(bridge_, resource);
    ASSERT_GE(size, 6u);
    // Values are put together byte by byte, low byte first, so they may lie at any alignment.
    auto word = [&](std::size_t at) { return static_cast<unsigned>(group[at] | group[at + 1] << 8); };
    auto dword = [&](std::size_t at) { return word(at) | word(at + 2) << 16; };
    std::set<std::pair<unsigned, unsigned>> images; // side, bits per pixel
    for (unsigned i = 0; i < word(4); ++i) {
        const std::size_t entry = 6 + 16 * i;
        // Each entry, and then the image it points to, is checked against the resource size before
        // its bytes are read.
        ASSERT_LE(entry + 16, size);
        // The side is stored in one byte, so 256 does not fit and is written as 0.
        const unsigned side = group[entry] ? group[entry] : 256;
        const unsigned bits = word(entry + 6);
        const std::size_t length = dword(entry + 8), offset = dword(entry + 12);
        ASSERT_LE(offset + length, size);
        SCOPED_TRACE(std::to_string(side) + " px, " + std::to_string(bits) + " bpp");
        if (side == 256 && bits == 32) {
            EXPECT_EQ(std::memcmp(group + offset, "\x89PNG", 4), 0); // the large image is compressed
        } else {
            // These are the width, height and bit count of a BITMAPINFOHEADER. A 48-pixel image
            // therefore has a height of 96 here.
            EXPECT_EQ(dword(offset + 4), side);      // an image of its own size (height doubled for the mask)
            EXPECT_EQ(dword(offset + 8), 2 * side);
            EXPECT_EQ(word(offset + 14), bits);
        }
        images.emplace(side, bits);
    }
    // Five sides at three depths make 15 pairs. Comparing whole sets catches a missing image as
    // well as an unexpected one.
    std::set<std::pair<unsigned, unsigned>> expected;
    for (unsigned side : {256, 48, 32, 24, 16})
        for (unsigned bits : {4, 8, 32})
            expected.emplace(side, bits);
    EXPECT_EQ(images, expected);
}

TEST_F(ComClassTest, ModuleStaysWhileObjectsLive)
{
    using CanUnload = HRESULT (*)();
    auto canUnload = reinterpret_cast<CanUnload>(GetProcAddress(bridge_, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    scanner_->Release();
    // Without this, TearDown would release the object a second time.
    scanner_ = nullptr;
    EXPECT_EQ(canUnload(), S_OK);
}

} // namespace
