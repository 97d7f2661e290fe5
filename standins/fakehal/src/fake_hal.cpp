// The scripted HAL object.
#include "fakehal/fake_hal.h"

#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/text.h"

namespace {

// Plays the scanner HAL from a table of answers keyed by control code. raw_Control records the
// call, looks up its code, hands out the text, lets KeepWhatWasSet edit the table after a success
// and then writes the log. Later reads therefore depend on earlier writes. The edits are plain
// text searches in the XML: ValueAfter takes a value from a settings document and SetElementText
// puts it into the scanner information. Lock, unlock and read calls are recorded and logged too,
// but change no answers.
std::string Hex(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// Replaces the text of the document's first <name> element; nothing when it has none.
void SetElementText(std::u16string& document, std::u16string_view name, std::u16string_view text)
{
    std::u16string open(1, u'<'); // appended: GCC 12 misreads a literal + string at -O2
    open.append(name).append(1, u'>');
    // The search includes the closing bracket, so only a tag without attributes matches. For
    // TrayHeight in "<TrayHeight>500</TrayHeight>", start + open.size() is the 5 and end the "</",
    // so just "500" is replaced. A failed search passes npos on and the document stays as it is.
    const std::size_t start = document.find(open);
    const std::size_t end = start == std::u16string::npos ? start : document.find(u"</", start + open.size());
    if (end != std::u16string::npos)
        document.replace(start + open.size(), end - start - open.size(), text);
}

// The text of the first <Value> element after the document's first <container> element.
std::u16string ValueAfter(const std::u16string& document, std::u16string_view container)
{
    // The bracket is left open here, unlike in SetElementText, so tags with attributes match, and
    // so does a longer name that begins the same way. "<OffTimeout><Value>240</Value>" gives
    // "240".
    std::u16string open(1, u'<');
    open.append(container);
    const std::size_t at = document.find(open);
    const std::size_t value = at == std::u16string::npos ? at : document.find(u"<Value", at);
    const std::size_t start = value == std::u16string::npos ? value : document.find(u'>', value);
    const std::size_t end = start == std::u16string::npos ? start : document.find(u'<', start);
    return end == std::u16string::npos ? std::u16string() : document.substr(start + 1, end - start - 1);
}

std::u16string Number(ULONG value) { return platform::FromUtf8(std::to_string(value)); }

// The scanner information shows the time-outs a settings document holds, as the scanner does
// once they are set.
void ShowTimeOuts(std::u16string& information, const std::u16string& settings)
{
    // A time-out the settings lack, or hold empty, leaves the shown one alone.
    for (const auto& [setting, shown] : {std::pair{u"SleepTimeout", u"PowerSaveTimeout"},
                                         std::pair{u"OffTimeout", u"PowerOffTimeout"}})
        if (const std::u16string value = ValueAfter(settings, setting); !value.empty())
            SetElementText(information, shown, value);
}

} // namespace

CComPtr<FakeHal> FakeHal::Create()
{
    CComPtr<FakeHal> hal;
    // Attach takes over the reference New returns without adding another.
    hal.Attach(platform::ComObject<FakeHal>::New(nullptr));
    return hal;
}

CComPtr<FakeHal> FakeHal::ServingSettingsFile(const std::string& hostPath)
{
    std::u16string settings = ReadUtf16File(hostPath);
    if (settings.empty())
        return nullptr;
    CComPtr<FakeHal> hal = Create();
    hal->SetAnswer(6, settings);
    hal->SetAnswer(7, settings);
    std::u16string information = SampleScannerInfo();
    // Done before the first read, so codes 4, 6 and 7 agree on the time-outs from the start.
    ShowTimeOuts(information, settings);
    hal->SetAnswer(4, std::move(information));
    return hal;
}

bool FakeHal::SetLogFile(const std::string& hostPath)
{
    log_.close();
    // Closing a stream that has no file sets its fail bit; this wipes it.
    log_.clear();
    log_.open(hostPath, std::ios::binary | std::ios::trunc);
    return log_.is_open();
}

void FakeHal::LogCall(const std::string& line, const std::u16string* xmlIn, const std::u16string* xmlOut)
{
    if (!log_.is_open())
        return;
    log_ << line << '\n';
    if (xmlIn)
        log_ << "  xml in: " << platform::ToUtf8(*xmlIn) << '\n';
    if (xmlOut)
        log_ << "  xml out: " << platform::ToUtf8(*xmlOut) << '\n';
    log_.flush();
}

ULONG FakeHal::References()
{
    ULONG count = AddRef();
    Release();
    return count - 1;
}

// Replaces the whole entry, so leaving out the result puts an earlier failure back to S_OK.
// SetResult, in contrast, keeps the text.
void FakeHal::SetAnswer(LONG code, std::u16string xml, HRESULT result)
{
    answers_[code] = Answer{std::move(xml), result};
}

void FakeHal::SetResult(LONG code, HRESULT result)
{
    answers_[code].result = result;
}

int FakeHal::CountOf(const std::string& method, LONG code) const
{
    int count = 0;
    // A negative code matches any. For LockScanner the code is the time-out and for Read the
    // session boundary.
    for (const Call& call : calls_)
        if (call.method == method && (code < 0 || call.code == code))
            ++count;
    return count;
}

std::u16string FakeHal::LastInput(LONG code) const
{
    for (auto call = calls_.rbegin(); call != calls_.rend(); ++call)
        if (call->method == "Control" && call->code == code)
            return call->xmlIn;
    return {};
}

std::u16string FakeHal::ReadUtf16File(const std::string& hostPath)
{
    std::ifstream file(hostPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::u16string text;
    std::size_t start = (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE) ? 2 : 0;
    // Low byte first: 41 00 becomes 0x0041. The unsigned casts stop bytes from 0x80 up from
    // sign-extending, and an odd last byte is dropped.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

std::u16string FakeHal::SampleScannerInfo()
{
    // Tags carry no attributes, since SetElementText would not find them otherwise.
    return u"<ZNRScanner><SerialNumber>q480a1b2c3d4</SerialNumber><FirmwareVersion>1.02</FirmwareVersion>"
           u"<DefaultFirmwareVersion>1.02</DefaultFirmwareVersion><DriverVersion>1, 0, 0, 12</DriverVersion>"
           u"<TWAINDSVersion>1, 0, 0, 3</TWAINDSVersion><DateOfFirstScan>2026 03 14</DateOfFirstScan>"
           u"<PowerSaveTimeout>15</PowerSaveTimeout><PowerOffTimeout>240</PowerOffTimeout>"
           u"<TrayHeight>500</TrayHeight><RollerScanCount>12840</RollerScanCount>"
           u"<ReverseRollerCount>12840</ReverseRollerCount><PickupRollerCount>12840</PickupRollerCount>"
           u"<CleanCounter>1320</CleanCounter><ADFSimplexCount>9012</ADFSimplexCount>"
           u"<ADFDuplexCount>3828</ADFDuplexCount><ADFMultifeedCount>4</ADFMultifeedCount>"
           u"<ADFJamCount>2</ADFJamCount></ZNRScanner>";
}

HRESULT FakeHal::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout)
{
    calls_.push_back(Call{"LockScanner", static_cast<LONG>(dwTimeout), {}, VT_EMPTY, 0});
    if (lpStatus)
        *lpStatus = SUCCEEDED(lockResult_) ? 2 : 1;
    LogCall("LockScanner pid=" + std::to_string(lPID) + " timeout=" + std::to_string(dwTimeout) +
            " result=" + Hex(lockResult_));
    return lockResult_;
}

HRESULT FakeHal::raw_UnlockScanner(LONG* lpStatus)
{
    calls_.push_back(Call{"UnlockScanner", 0, {}, VT_EMPTY, 0});
    if (lpStatus)
        *lpStatus = 1;
    LogCall("UnlockScanner result=" + Hex(unlockResult_));
    return unlockResult_;
}

HRESULT FakeHal::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* /*pvBufOut*/)
{
    // As the service does: every pointer must be given.
    if (!strXMLOut || !pvBufIn)
        return E_FAIL;
    // ulVal is read only when the VARIANT's type says it is the active member.
    Call call{"Control", lCC, std::u16string(platform::BstrView(strXMLIn)), pvBufIn->vt,
              pvBufIn->vt == VT_UI4 ? pvBufIn->ulVal : 0};
    calls_.push_back(call);
    auto answer = answers_.find(lCC);
    HRESULT result = answer == answers_.end() ? S_OK : answer->second.result;
    // Copied before KeepWhatWasSet runs, so the caller and the log get the text from before this
    // write. A code without an entry succeeds with no text.
    const std::u16string answered = answer == answers_.end() ? std::u16string() : answer->second.xml;
    if (!answered.empty())
        *strXMLOut = platform::AllocBstr(answered);
    // Only S_OK itself counts; other success codes such as S_FALSE keep nothing.
    if (result == S_OK && writesKept_)
        KeepWhatWasSet(call);
    std::string in = "in.vt=" + std::to_string(call.inType);
    if (call.inType == VT_UI4)
        in += " in=" + std::to_string(call.inValue);
    LogCall("Control code=" + std::to_string(lCC) + " " + in + " result=" + Hex(result), &call.xmlIn, &answered);
    return result;
}

void FakeHal::KeepWhatWasSet(const Call& call)
{
    // Creates an empty entry if code 4 has none; SetElementText then finds nothing to change. The
    // reference stays valid while codes 6 and 7 are inserted below, because std::map does not move
    // its elements.
    std::u16string& information = answers_[4].xml;
    switch (call.code) {
    case 8: // a settings document: later reads answer it, the information shows its time-outs
        answers_[6].xml = call.xmlIn;
        answers_[7].xml = call.xmlIn;
        ShowTimeOuts(information, call.xmlIn);
        break;
    case 19: // a counter ("/ZNRScanner/RollerScanCount") set to the value given
        if (call.inType == VT_UI4)
            SetElementText(information, call.xmlIn.substr(call.xmlIn.rfind(u'/') + 1), Number(call.inValue));
        break;
    case 40:
        if (call.inType == VT_UI4)
            SetElementText(information, u"TrayHeight", Number(call.inValue));
        break;
    default:
        break;
    }
}

HRESULT FakeHal::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary)
{
    calls_.push_back(Call{"Read", lSessionBoundary, {}, VT_EMPTY, 0});
    LogCall("Read raster=" + platform::ToUtf8(platform::BstrView(strMMRasterName)) +
            " meta=" + platform::ToUtf8(platform::BstrView(strMMMetaData)) +
            " boundary=" + std::to_string(lSessionBoundary) + " result=" + Hex(E_NOTIMPL));
    return E_NOTIMPL;
}

HRESULT FakeHalFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // Counts requests that get past the checks above, even if QueryInterface then refuses the
    // interface. Each success is another reference to the same object.
    ++created_;
    return hal_->QueryInterface(iid, object);
}
