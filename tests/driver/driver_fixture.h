// scanlld.so loaded by name and driven through its two exports against the emulated scanner, in a
// fresh machine root with the device installed and its device-online event signalled; the
// scanner alone for the tests that drive the driver core inside.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/com/bstr_holders.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scanlld/scanlld.h"
#include "temp_machine_root.h"

namespace driver_testing {

// The driver library, bound as the HAL service binds it.
class ScanLld {
public:
    ScanLld()
        : module_(LoadLibraryW(kScanLldFileName)),
          control_(reinterpret_cast<ScanLldControlFn>(GetProcAddress(module_, kScanLldControlExport))),
          read_(reinterpret_cast<ScanLldReadFn>(GetProcAddress(module_, kScanLldReadExport)))
    {
    }
    ~ScanLld()
    {
        if (module_) FreeLibrary(module_);
    }
    ScanLld(const ScanLld&) = delete;
    ScanLld& operator=(const ScanLld&) = delete;

    bool Loaded() const { return control_ && read_; }
    ScanLldControlFn control() const { return control_; }
    ScanLldReadFn read() const { return read_; }

private:
    HMODULE module_;
    ScanLldControlFn control_;
    ScanLldReadFn read_;
};

// What one Control call gave back.
struct ControlResult {
    BOOL ok = FALSE;
    CComBSTR out;
    CComBSTR error;
    std::size_t size = 0;
};

// One emulated scanner, installed and online.
class OnlineScannerTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        identity_ = emulator::IdentityFor(0);
        ASSERT_TRUE(emulator::InstallScanner(identity_));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, false});
        BeforeStart();
        ASSERT_TRUE(scanner_->Start());
        online_ = CreateEventW(nullptr, TRUE, TRUE, OnlineEventName().c_str());
        ASSERT_NE(online_, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(online_);
        scanner_.reset();
    }

    // What the scanner is given before it starts serving (a traffic observer).
    virtual void BeforeStart() {}

    std::u16string OnlineEventName() const { return OnlineEventNameOf(identity_); }
    // What the service creates: "Global\ZNR_" + the path's device id + "_ON".
    static std::u16string OnlineEventNameOf(const emulator::ScannerIdentity& identity)
    {
        std::u16string path = platform::ToUpperAscii(identity.interfacePath);
        const std::size_t start = path.find(u"VID_");
        std::u16string id = path.substr(start, path.find(u"#{") - start);
        std::replace(id.begin(), id.end(), u'&', u'_');
        return u"Global\\ZNR_" + id + u"_ON";
    }

    emulator::ScannerIdentity identity_;
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    HANDLE online_ = nullptr;
};

// One emulated scanner, online, and the driver.
class DriverTest : public OnlineScannerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OnlineScannerTest::SetUp());
        ASSERT_TRUE(driver_.Loaded());
    }
    void TearDown() override
    {
        for (void* handle : opened_) Call(handle, LLD_CC_CLOSE_SCANNER);
        OnlineScannerTest::TearDown();
    }

    ControlResult Call(void* handle, DWORD code, const char16_t* in = nullptr, const void* buffer = nullptr,
                       std::size_t bufferSize = 0, void* out = nullptr, std::size_t capacity = 0)
    {
        ControlResult result;
        result.size = capacity;
        result.ok = driver_.control()(handle, code, in, &result.out, const_cast<void*>(buffer), bufferSize, out,
                                      out ? &result.size : nullptr, &result.error);
        return result;
    }

    // Opens the installed scanner (or the one at that path): the handle, or null.
    void* Open() { return Open(identity_.interfacePath); }
    void* Open(const std::u16string& interfacePath)
    {
        void* handle = nullptr;
        ControlResult result =
            Call(nullptr, LLD_CC_OPEN_SCANNER, interfacePath.c_str(), nullptr, 0, &handle, sizeof handle);
        if (!result.ok) return nullptr;
        opened_.push_back(handle);
        return handle;
    }

    bool Lock(void* handle, DWORD timeout = 0)
    {
        return Call(handle, LLD_CC_LOCK_SCANNER, nullptr, &timeout, sizeof timeout).ok;
    }

    DWORD Status(void* handle)
    {
        DWORD status = 0xFFFF;
        Call(handle, LLD_CC_STATUS, nullptr, nullptr, 0, &status, sizeof status);
        return status;
    }

    void Forget(void* handle) { std::erase(opened_, handle); }

    ScanLld driver_;
    std::vector<void*> opened_;
};

// The code of a result XML.
inline int ResultCode(const CComBSTR& xml)
{
    const std::u16string_view text = xml.View();
    const std::size_t at = text.find(u"<ErrorCode>");
    if (at == std::u16string_view::npos) return -1;
    int value = 0;
    bool negative = false;
    std::size_t i = at + 11;
    if (i < text.size() && text[i] == u'-') {
        negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
    return negative ? -value : value;
}

// What a call answered, for a failure message: its result and the driver's result XML (none
// when the call named no open object).
inline std::string Answer(const ControlResult& result)
{
    std::string text = result.ok ? "TRUE" : "FALSE";
    if (!result.error.m_str) return text + " with no result XML";
    return text + ", code " + std::to_string(ResultCode(result.error)) + ": " + platform::ToUtf8(result.error.View());
}

} // namespace driver_testing
