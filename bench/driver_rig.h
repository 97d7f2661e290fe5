// scanlld.so loaded by name, as its callers load it, with one emulated scanner online in a
// machine root of its own: the rig of the driver's benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/machine_root.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scanlld/scanlld.h"

namespace bench_rig {

// An A4 sheet, both sides in colour at 300 dpi, raw or JPEG.
inline constexpr int kWidthMils = 8270;
// At 300 dpi a side comes to 8270 * 300 / 1000 = 2481 pixels by 11690 * 300 / 1000 = 3507 lines;
// the request below carries the sizes in mils, unconverted.
inline constexpr int kLengthMils = 11690;
inline std::u16string A4Request(bool jpeg)
{
    // The two JPEG settings move together: raw gives None and Off, JPEG gives JPG and On. Wrapping
    // source in a std::u16string turns the first + into a string concatenation, as two character
    // pointers cannot be added.
    auto side = [jpeg](const char16_t* source, const char16_t* stream) {
        return u"<Item ID='" + std::u16string(source) +
               u"' IsSet='true'><AutoCrop><Enum><Value IsCurrent='true'>Off</Value></Enum></AutoCrop>"
               u"<Straighten><Enum><Value IsCurrent='true'>Off</Value></Enum></Straighten><Streams><List><Item ID='" +
               stream + u"' IsSet='true'><Format><Compressions><Enum><Value IsCurrent='true'>" +
               (jpeg ? u"JPG" : u"None") + u"</Value></Enum></Compressions><JPEGTransfer><Enum><Value IsCurrent='true'>" +
               (jpeg ? u"On" : u"Off") + u"</Value></Enum></JPEGTransfer></Format><Frame><Top>0</Top><Left>0</Left>"
               u"<Width>" + platform::FromUtf8(std::to_string(kWidthMils)) + u"</Width><Length>" +
               platform::FromUtf8(std::to_string(kLengthMils)) + u"</Length></Frame><Resolutions><Enum>"
               u"<Value IsCurrent='true'>300</Value></Enum></Resolutions></Item></List></Streams></Item>";
    };
    return u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>" +
           side(u"Front1", u"Color1") + side(u"Back1", u"Color2") +
           u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

// Only one rig may live in a process at a time: the root's name depends on the process id alone,
// so a second rig would share the folder and the first one destroyed would delete it.
class Rig {
public:
    // Without openDriver the scanner is online but scanlld.so is neither loaded nor opened.
    explicit Rig(bool openDriver = true)
        : root_(std::filesystem::temp_directory_path() / ("q480-driver-bench-" + std::to_string(::getpid())))
    {
        // Comes before the installation, so that the scanner is installed in this root.
        platform::SetMachineRoot(root_);
        const auto identity = emulator::IdentityFor(0);
        devicePath_ = identity.interfacePath;
        emulator::InstallScanner(identity);
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        scanner_->Start();
        // Cuts the upper-cased path from VID_ up to #{ and turns each & into _: a path holding
        // vid_1234&pid_5678#7#{ would give VID_1234_PID_5678#7. Without VID_ in the path, substr
        // throws.
        std::u16string id = platform::ToUpperAscii(identity.interfacePath);
        id = id.substr(id.find(u"VID_"), id.find(u"#{") - id.find(u"VID_"));
        for (char16_t& c : id)
            if (c == u'&') c = u'_';
        // Manual reset and signalled from the start, so a wait on it does not use it up. A named
        // event lasts while a handle to it is open, which is why the handle is kept for the rig's
        // life.
        online_ = CreateEventW(nullptr, TRUE, TRUE, (u"Global\\ZNR_" + id + u"_ON").c_str());
        // A rig that stops here has null function pointers and a null handle: ok() is false and
        // Control, Call and Read must not be used, while model() and devicePath() work.
        if (!openDriver) return;
        module_ = LoadLibraryW(kScanLldFileName);
        control_ = reinterpret_cast<ScanLldControlFn>(GetProcAddress(module_, kScanLldControlExport));
        read_ = reinterpret_cast<ScanLldReadFn>(GetProcAddress(module_, kScanLldReadExport));
        std::size_t size = sizeof handle_;
        BSTR error = nullptr;
        // The result of the open is not kept; ok() judges it by whether handle_ was filled in.
        if (control_)
            control_(nullptr, LLD_CC_OPEN_SCANNER, identity.interfacePath.c_str(), nullptr, nullptr, 0, &handle_, &size,
                     &error);
        SysFreeString(error);
    }
    ~Rig()
    {
        // The close runs through control_, which points into the library, so it precedes
        // FreeLibrary, and the emulated scanner outlives both. The error_code overload keeps a
        // file system error from being thrown out of the destructor.
        if (handle_) Call(LLD_CC_CLOSE_SCANNER);
        if (module_) FreeLibrary(module_);
        CloseHandle(online_);
        scanner_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool ok() const { return handle_ != nullptr; }
    emulator::ScannerModel& model() { return scanner_->model(); }
    const std::u16string& devicePath() const { return devicePath_; }

    // Control on the open scanner with a text and a buffer in; the answer texts are dropped.
    BOOL Control(DWORD code, const char16_t* textIn, void* in, std::size_t inSize, void* out, std::size_t capacity)
    {
        BSTR text = nullptr;
        BSTR error = nullptr;
        // The size is passed by address only when there is an output buffer. It is this method's
        // own copy, so a size the driver writes back does not reach the caller.
        const BOOL result = control_(handle_, code, textIn, &text, in, inSize, out, out ? &capacity : nullptr, &error);
        SysFreeString(text);
        SysFreeString(error);
        return result;
    }

    BOOL Call(DWORD code, void* in = nullptr, std::size_t inSize = 0, void* out = nullptr, std::size_t capacity = 0)
    {
        return Control(code, nullptr, in, inSize, out, capacity);
    }

    // One chunk into buffer; the bytes delivered, 0 on failure.
    std::size_t Read(BYTE* buffer, std::size_t capacity, DWORD& boundary, BOOL& ok)
    {
        BSTR meta = nullptr;
        // capacity carries the buffer's size in and the delivered bytes out. A successful empty
        // chunk also returns 0, so callers tell it from a failure by ok.
        ok = read_(handle_, buffer, &capacity, &meta, &boundary);
        SysFreeString(meta);
        return ok ? capacity : 0;
    }

    BOOL SetCurrent(const std::u16string& request)
    {
        return Control(LLD_CC_SET_CURRENT, request.c_str(), nullptr, 0, nullptr, 0);
    }

private:
    std::filesystem::path root_;
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    HANDLE online_ = nullptr;
    HMODULE module_ = nullptr;
    ScanLldControlFn control_ = nullptr;
    ScanLldReadFn read_ = nullptr;
    std::u16string devicePath_;
    void* handle_ = nullptr;
};

} // namespace bench_rig
