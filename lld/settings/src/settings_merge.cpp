// Settings requests: validation against the supported document, the merge of each setting family,
// range corrections, and the gamma-table and colour-matrix parsers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "settings/scanner_settings_base.h"
#include "support/func_trace.h"
#include "support/hex_dump.h"

namespace {

// Merges a settings request into a working copy of the supported document and puts the copy in
// force once every step has accepted it. SetCurrent creates one SettingsMerge, whose Run walks the
// request family by family, finds each node's counterpart in the copy and lets the family's merge
// method change it; Commit then installs the copy and hands on the power time-outs. Enums come
// before frames, because a frame's limits depend on the resolution just made current. A value that
// can be corrected is replaced and the run goes on, while a malformed one ends it before the
// supported document is changed. ParseGamma and ParseMatrix serve both as checks during the merge
// and as converters into a caller's buffer.
constexpr std::int64_t kMillion = 1000000;
// Millionths are kept within this bound so that differences of two never overflow.
constexpr double kMillionthsBound = 4e18;

std::u16string PathOf(MSXML6StoreBSTR& store) { return std::u16string(GetCurrentNodeXPath(store).View()); }

// Frame values beyond this bound are invalid anyway; bounding them keeps sums of two in range.
constexpr std::int64_t kFrameValueBound = std::int64_t{1} << 40;

// The text of the node a relative path selects, read as a decimal integer (bounded).
std::optional<std::int64_t> ValueInt(MSXML6StoreBSTR& store, const char16_t* path)
{
    CComBSTR text;
    if (!store.GetValue(path, text)) return std::nullopt;
    // The bound of 2^40 also leaves room for the factor of 1000 in LongestLength, which stays near
    // 2^50.
    return std::clamp<std::int64_t>(platform::ParseInt64W(text.View()), -kFrameValueBound, kFrameValueBound);
}

// A value in millionths; NaN gives nothing and huge values saturate.
std::optional<std::int64_t> Millionths(double value)
{
    // Tested first because NaN fails every comparison and would reach llround, whose result is
    // then unspecified.
    if (std::isnan(value)) return std::nullopt;
    double scaled = value * static_cast<double>(kMillion);
    if (scaled > kMillionthsBound) scaled = kMillionthsBound;
    if (scaled < -kMillionthsBound) scaled = -kMillionthsBound;
    // Rounding, not truncation, keeps decimal fractions exact: 0.29 times a million may land just
    // below 290000 in binary and still has to give 290000.
    return std::llround(scaled);
}

// Decimals a millionths value needs: 6 less the trailing zeros of its fraction, 6 without one.
int DecimalsOf(std::int64_t millionths)
{
    std::int64_t fraction = std::llabs(millionths % kMillion);
    // Also keeps the loop below from running for ever, since 0 is divisible by 10 without end.
    if (fraction == 0) return 6;
    int decimals = 6;
    // For 0.25 the fraction is 250000; four zeros are cut and two decimals remain.
    while (fraction % 10 == 0) {
        fraction /= 10;
        --decimals;
    }
    return decimals;
}

std::u16string FormatRangeValue(std::int64_t adjusted, std::int64_t minimum, std::int64_t step)
{
    std::u16string text;
    // Whole steps from a whole minimum give whole values, written without a decimal point: 7000000
    // becomes "7".
    if (step % kMillion == 0 && minimum % kMillion == 0) {
        platform::FormatWide(text, platform::NumberLocale::Classic, u"%lld",
                             static_cast<long long>(adjusted / kMillion));
    } else {
        // The finer of step and minimum decides. Step 0.5 from minimum 0.5 writes "1.5"; from
        // minimum 0 it writes "1.500000", as a whole number asks for six decimals.
        int decimals = std::max({DecimalsOf(step), DecimalsOf(minimum), 1});
        platform::FormatWide(text, platform::NumberLocale::Classic, u"%#.*f", decimals,
                             static_cast<double>(adjusted) / static_cast<double>(kMillion));
    }
    return text;
}

// "0x" followed by one to maxDigits hexadecimal digits at position at; nothing otherwise.
std::optional<unsigned> HexToken(const std::u16string& text, std::size_t at, int maxDigits)
{
    // Needs at least one character after the prefix, and accepts only a lower-case x.
    if (at + 2 >= text.size() || text[at] != u'0' || text[at + 1] != u'x') return std::nullopt;
    unsigned value = 0;
    int digits = 0;
    // Stops after maxDigits even if more digits follow. This bounds the result: two digits give at
    // most 255, which fits a BYTE, and three at most 4095, which fits a WORD.
    for (std::size_t i = at + 2; i < text.size() && digits < maxDigits; ++i, ++digits) {
        char16_t c = text[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else break;
        value = value * 16 + digit;
    }
    // Refuses a prefix followed by something other than a digit.
    if (digits == 0) return std::nullopt;
    return value;
}

// Replaces the listed characters by blanks, then collapses runs of blanks into one.
std::u16string NormaliseBlanks(const char16_t* text, std::u16string_view toBlank)
{
    std::u16string result;
    // A null text counts as empty.
    for (const char16_t* c = text ? text : u""; *c; ++c) {
        char16_t unit = toBlank.find(*c) != std::u16string_view::npos ? u' ' : *c;
        // A line break between tokens shrinks to one blank: "0x10\r\n0x20" becomes "0x10 0x20".
        // Blanks at the start shrink to one but aren't removed, so the text has to begin with its
        // first token.
        if (unit == u' ' && !result.empty() && result.back() == u' ') continue;
        result.push_back(unit);
    }
    return result;
}

enum class TokenParse { Ok, WrongLength, BadValue };

// Reads count tokens "0x" + hexadecimal digits, token i at character stride * i of the text after
// the listed characters became blanks and runs of blanks were collapsed. The text must reach the
// last token's end; what follows it is ignored.
TokenParse ParseHexTokens(const char16_t* text, std::u16string_view toBlank, std::size_t count, std::size_t stride,
                          int maxDigits, std::vector<unsigned>& values)
{
    std::u16string normalised = NormaliseBlanks(text, toBlank);
    // The last token needs no separator, hence one less: 256 tokens of stride 5 need 1279
    // characters, 9 of stride 6 need 53.
    if (normalised.size() < count * stride - 1) return TokenParse::WrongLength;
    values.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Tokens are found by position, not by searching, so each must have its full width. With
        // stride 5, "0x7 0x10" fails at the second token, because position 5 falls inside it;
        // "0x07 0x10" passes.
        std::optional<unsigned> value = HexToken(normalised, stride * i, maxDigits);
        if (!value) return TokenParse::BadValue;
        values.push_back(*value);
    }
    return TokenParse::Ok;
}

// The absolute path of a request node, written only when a message or a step needs its text.
class NodePath {
public:
    // Fixes the node at construction, so later moves of the store's cursor don't change which path
    // is reported. The store must outlive this object.
    explicit NodePath(MSXML6StoreBSTR& store) : store_(store), node_(store.SaveContext()) {}

    const std::u16string& str()
    {
        if (!text_) {
            // Puts the cursor back afterwards, so that writing a message in the middle of a loop
            // doesn't disturb the walk.
            ReleaseStoreContext restore(store_, store_.SaveContext());
            store_.RestoreContext(node_.get());
            text_ = PathOf(store_);
        }
        return *text_;
    }
    const char16_t* c_str() { return str().c_str(); }

private:
    MSXML6StoreBSTR& store_;
    std::unique_ptr<XmlStoreContext> node_;
    // Kept once worked out; MergeFrame relies on the reference from str() staying valid as long as
    // the NodePath.
    std::optional<std::u16string> text_;
};

} // namespace

// One run of SetCurrent: the working copy of the supported document, the request, and the result.
class SettingsMerge {
public:
    explicit SettingsMerge(CZNRScannerSettingsBase& owner) : owner_(owner) {}

    DWORD Run(const char16_t* request);

private:
    struct Timeouts {
        // An empty value means the document has no such time-out, and Commit then leaves the
        // owner's setting alone.
        std::optional<DWORD> sleep, off, erp;
    };

    template <class... Args>
    void Error(const char16_t* format, Args... args)
    {
        // Writes only when error logging is switched on and a log object exists; the result code
        // doesn't depend on either.
        if ((owner_._getFeatureFlag() & LEC_ERROR) && owner_.GetLogObject()) owner_._LogFmtError(format, args...);
    }
    // Logs and ends the merge with code.
    template <class... Args>
    bool Fail(DWORD code, const char16_t* format, Args... args)
    {
        // The constant false lets a merge step end with "return Fail(...)", which stops ForEach
        // and the chain in Run. The code replaces an earlier "adjusted" result.
        Error(format, args...);
        result_ = code;
        return false;
    }
    // Lets the run continue; the code reaches the caller through Commit unless a later failure
    // replaces it.
    void Adjusted() { result_ = LLD_ERR_VALUE_ADJUSTED; }
    // Restores the request cursor and moves the working cursor to the node of the same path, walking
    // both documents together; logs a skip when the working copy has none.
    bool FindInWorking(const XmlStoreContext* requestNode);

    bool MergeEnum(NodePath& path);
    bool MergeList(NodePath& path);
    bool MergeRange(NodePath& path);
    bool MergeFrame(NodePath& path);
    std::optional<std::int64_t> LongestLength(const std::u16string& documentSourcePath, std::int64_t resolution);
    bool MergeGamma(NodePath& path);
    bool MergeText(const char16_t* setFailure, bool isMatrix);
    void ReplaceStreamOption();
    bool ReadTimeouts(Timeouts& timeouts);
    void MergeEjectDirection();
    bool MergeLongLength();
    DWORD Commit(const Timeouts& timeouts);

    // Runs merge on every request node the path selects that the working copy also has.
    template <class Merge>
    bool ForEach(const char16_t* familyPath, Merge&& merge);

    CZNRScannerSettingsBase& owner_;
    MSXML6StoreBSTR working_;
    MSXML6StoreBSTR request_;
    // Request nodes in the working copy; the merge edits the copy only in the ways it allows.
    SameNodeFinder finder_;
    DWORD result_ = LLD_SETTINGS_OK;
};

DWORD CZNRScannerSettingsBase::SetCurrent(const char16_t* request)
{
    // Starts as a failure and is overwritten once Run returns.
    DWORD result = LLD_ERR_CRASHED;
    CFuncTraceHolder trace(*this, u"SetCurrent");
    trace.ReturnDWORD(&result);
    // Stops exceptions from reaching the caller. The working copy belongs to the temporary
    // SettingsMerge and is dropped with it.
    try {
        result = SettingsMerge(*this).Run(request);
    } catch (...) {
        Q480_LOG_ERROR(u"SetCurrent failed because of an unexpected error");
        result = LLD_ERR_CRASHED;
    }
    return result;
}

DWORD SettingsMerge::Run(const char16_t* request)
{
    // The copy is taken from the root, so the cursor the owner left in its document has no
    // influence.
    if (!owner_.m_SupportedStore.SelectRoot() || !working_.LoadCopyOf(owner_.m_SupportedStore)) {
        Error(u"SetCurrent cannot parse strXML");
        return LLD_ERR_CRASHED;
    }
    working_.SelectRoot();
    RemoveModuleElements(working_);
    // An unreadable request is the caller's error and has its own code; trouble with the supported
    // document above is reported as a crash.
    if (!request_.LoadXML(request)) {
        Error(u"SetCurrent cannot parse strSettings");
        return LLD_ERR_INVALID_XML;
    }

    Timeouts timeouts;
    // The first family that fails stops the rest. MergeFrame reads the resolution marked
    // IsCurrent, which MergeEnum has to have set by then.
    bool merged = ForEach(u"//Enum", [this](NodePath& p) { return MergeEnum(p); }) &&
                  ForEach(u"//List", [this](NodePath& p) { return MergeList(p); }) &&
                  ForEach(u"//Range", [this](NodePath& p) { return MergeRange(p); }) &&
                  ForEach(u"//Frame", [this](NodePath& p) { return MergeFrame(p); }) &&
                  ForEach(u"//Gamma/EightBit", [this](NodePath& p) { return MergeGamma(p); }) &&
                  ForEach(u"//Matrix/TwelveBitMatrix",
                          [this](NodePath&) { return MergeText(u"SetCurrent failed to set 3x3 Matrix - %s", true); }) &&
                  ForEach(u"//PrinterEscString", [this](NodePath&) {
                      return MergeText(u"SetCurrent failed to PrinterEscString - %s", false);
                  });
    // The failing step has already put its code into result_ through Fail.
    if (!merged) return result_;
    // Comes after the value families because it swaps a whole subtree for the request's, which
    // would also replace anything merged inside it. Its outcome can't end the run.
    ForEach(u"//ClarivoStreamRequestOption", [this](NodePath&) {
        ReplaceStreamOption();
        return true;
    });
    // Reads the working copy, so it has to follow the Range merge to see the corrected values.
    if (!ReadTimeouts(timeouts)) return result_;
    MergeEjectDirection();
    // The last step that can refuse the request; up to here only the working copy has been
    // changed.
    if (!MergeLongLength()) return result_;
    return Commit(timeouts);
}

template <class Merge>
bool SettingsMerge::ForEach(const char16_t* familyPath, Merge&& merge)
{
    // All nodes are gathered before the first merge, because the merge methods move the request's
    // cursor and selection.
    for (const auto& node : SelectAllNodes(request_, familyPath)) {
        // A setting the supported document doesn't have is passed over and isn't an error.
        if (!FindInWorking(node.get())) continue;
        NodePath path(request_);
        if (!merge(path)) return false;
    }
    return true;
}

bool SettingsMerge::FindInWorking(const XmlStoreContext* requestNode)
{
    // Leaves the request's cursor on the node whether or not a counterpart is found; the merge
    // methods and NodePath start from there.
    request_.RestoreContext(requestNode);
    if (finder_.Select(working_, request_)) return true;
    if ((owner_._getFeatureFlag() & LEC_INFO) && owner_.GetLogObject())
        owner_._LogFmtInfo(u"SetCurrent skipping %s", PathOf(request_).c_str());
    return false;
}

// Clears every current mark, then marks the offered value that matches the request's current one.
// If none matches, the default becomes current and the result is "adjusted".
bool SettingsMerge::MergeEnum(NodePath& path)
{
    // Kept for the fallback below, as the search for a value moves the working cursor away from
    // the Enum.
    auto enumNode = working_.SaveContext();
    if (!working_.MoveToFirstChild())
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
    do {
        // Must happen before a value is accepted, so that the old choice and the new one can't
        // both be current.
        working_.RemoveAttribute(u"IsCurrent");
    } while (working_.MoveToNextSibling());

    if (!request_.MoveToFirstChild())
        return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad Enum (no items)- %s", path.c_str());
    bool accepted = false;
    do {
        // In a do-while loop continue still runs the condition, so this moves on to the next item.
        if (!AttributeIs(request_, u"IsCurrent", u"true")) continue;
        // The first match wins, and a further current value only changes the result code. A
        // current value that isn't offered doesn't count, so a later one still gets its chance.
        if (accepted) {
            Error(u"SetCurrent failed because of bad Enum (more then one current value)- %s", path.c_str());
            Adjusted();
            break;
        }
        NodePath valuePath(request_);
        if (!finder_.Select(working_, request_))
            return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad Enum (bad tag)- %s", valuePath.c_str());
        CComBSTR wanted;
        if (!request_.GetText(wanted))
            return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad Enum (bad value)- %s", valuePath.c_str());
        do {
            CComBSTR offered;
            if (!working_.GetText(offered))
                return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because bad Supported settings XML- %s",
                            valuePath.c_str());
            // Texts are compared, not numbers: "0300" doesn't match an offered "300".
            if (offered == wanted) {
                working_.SetAttribute(u"IsCurrent", u"true");
                accepted = true;
                break;
            }
        } while (working_.MoveToNextSibling());
    } while (request_.MoveToNextSibling());

    if (!accepted) {
        Error(u"SetCurrent failed because of bad Enum (no current value)- %s", path.c_str());
        working_.RestoreContext(enumNode.get());
        if (working_.MoveToFirstChild()) {
            do {
                CComBSTR isDefault;
                // The presence of the attribute is enough; its value isn't read.
                if (working_.GetAttribute(u"IsDefault", isDefault)) {
                    working_.SetAttribute(u"IsCurrent", u"true");
                    break;
                }
            } while (working_.MoveToNextSibling());
        }
        Adjusted();
    }
    return true;
}

// Unlike an Enum, a list may have several items set. The old marks are cleared and those of the
// request taken over; if it sets none, the default item is set, without reporting an adjustment.
bool SettingsMerge::MergeList(NodePath&)
{
    auto listNode = request_.SaveContext();
    auto workingListNode = working_.SaveContext();
    // An empty list in the request changes nothing, which is why this comes before the marks are
    // cleared.
    if (!request_.MoveToFirstChild()) return true;
    if (working_.MoveToFirstChild()) {
        do {
            working_.RemoveAttribute(u"IsSet");
            working_.RemoveAttribute(u"IsSelected");
        } while (working_.MoveToNextSibling());
    }

    bool anySet = false;
    do {
        bool selectable = false;
        CComBSTR name;
        // Only items with one of these three names can take over IsSelected; on others the mark is
        // ignored.
        if (request_.GetAttribute(u"Name", name))
            selectable = name == u"Stream" || name == u"ImageSource" || name == u"DocumentSource";
        NodePath itemPath(request_);
        if (AttributeIs(request_, u"IsSet", u"true")) {
            if (!finder_.Select(working_, request_))
                return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad List (bad tag)- %s", itemPath.c_str());
            CComBSTR id;
            // A set item without an ID refuses the whole request, although the ID itself isn't
            // used further here.
            if (!request_.GetAttribute(u"ID", id))
                return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad List (no ID)- %s", itemPath.c_str());
            working_.SetAttribute(u"IsSet", u"true");
            anySet = true;
        }
        // The search stands last because it moves the working cursor. A selected item without a
        // counterpart is ignored, whereas a set one is an error.
        if (selectable && AttributeIs(request_, u"IsSelected", u"true") && finder_.Select(working_, request_))
            working_.SetAttribute(u"IsSelected", u"true");
    } while (request_.MoveToNextSibling());

    // The loop may have left the working cursor on an item, so it goes back to the list before its
    // children are walked.
    if (!anySet && workingListNode) working_.RestoreContext(workingListNode.get());
    if (!anySet && workingListNode && working_.MoveToFirstChild()) {
        do {
            CComBSTR byDefault;
            if (working_.GetAttribute(u"IsSetByDefault", byDefault)) {
                working_.SetAttribute(u"IsSet", u"true");
                break;
            }
        } while (working_.MoveToNextSibling());
    }
    request_.RestoreContext(listNode.get());
    return true;
}

bool SettingsMerge::MergeRange(NodePath& path)
{
    CComBSTR minimum, maximum, step, value;
    // The cursor stays on Value from here on: the limits are its attributes, and SetText at the
    // end writes to it.
    if (!working_.SelectNode(u"Value"))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
    if (!working_.GetAttribute(u"Minimum", minimum))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML(Min) - %s", path.c_str());
    if (!working_.GetAttribute(u"Maximum", maximum))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML(Max) - %s", path.c_str());
    if (!working_.GetAttribute(u"Step", step))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML(Step) - %s", path.c_str());
    if (!request_.GetValue(u"Value", value) || value.View().empty())
        return Fail(LLD_ERR_INVALID_XML, u"SetCurrent failed because of bad Range (no value)- %s", path.c_str());

    // Whole millionths make the step test exact. With step 0.1 from 0, a value of 0.3 gives 300000
    // % 100000 = 0, where a remainder in floating point could be off. A limit that is NaN counts
    // as 0.
    std::int64_t lo = Millionths(ParseDoubleC(minimum)).value_or(0);
    std::int64_t hi = Millionths(ParseDoubleC(maximum)).value_or(0);
    std::int64_t st = Millionths(ParseDoubleC(step)).value_or(0);
    std::optional<std::int64_t> v = Millionths(ParseDoubleC(value));

    // A valid value keeps the spelling of the request; only a corrected one is formatted anew.
    std::u16string text(value.View());
    // A step that is no positive number only bounds the value (no division by it).
    bool valid = v && *v >= lo && *v <= hi && (st <= 0 || (*v - lo) % st == 0);
    if (!valid) {
        Error(u"SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
        Adjusted();
        // Serves values below the minimum and those that are NaN.
        std::int64_t adjusted = lo;
        // Above the maximum the maximum applies; between two steps the lower one does. With
        // minimum 10 and step 5, 23 becomes 10 + 5 * 2 = 20.
        if (v && *v > hi) adjusted = hi;
        else if (v && *v >= lo && st > 0) adjusted = lo + st * ((*v - lo) / st);
        text = FormatRangeValue(adjusted, lo, st);
    }
    if (!working_.SetText(text.c_str()))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because SetString failed- %s", path.c_str());
    return true;
}

// Finds the limits of the document source the frame belongs to, corrects the position first and
// the size second, then writes the four edges and their overscan marks.
bool SettingsMerge::MergeFrame(NodePath& requestPath)
{
    const std::u16string& path = requestPath.str();
    // Has to be read while the working cursor is still on the frame, since the path is relative.
    // Without a current resolution it is 0, which LongestLength treats as unknown.
    std::int64_t resolution = working_.GetValueInt(u"../Resolutions/Enum/Value[@IsCurrent=\"true\"]", 0);
    // The part before "ImageSources" is the document source, with its trailing slash, so "Limits"
    // can be appended directly. A path without that part is refused below.
    std::size_t cut = path.find(u"ImageSources");
    std::u16string documentSourcePath = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
    std::u16string limitsPath = documentSourcePath + u"Limits";
    if (documentSourcePath.empty() || !working_.SelectNode(limitsPath.c_str()))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());

    std::optional<std::int64_t> maxWidth = ValueInt(working_, u"Width");
    if (!maxWidth)
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings(Frame.Width) - %s",
                    path.c_str());
    std::optional<std::int64_t> maxLength = LongestLength(documentSourcePath, resolution);
    if (!maxLength)
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings(Frame.Length) - %s",
                    path.c_str());
    // LongestLength may have moved the working cursor to a child of the limits.
    working_.SelectNode(limitsPath.c_str());
    std::optional<std::int64_t> minWidth = ValueInt(working_, u"MinWidth");
    if (!minWidth)
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s",
                    path.c_str());
    std::optional<std::int64_t> minLength = ValueInt(working_, u"MinLength");
    if (!minLength)
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s",
                    path.c_str());
    // Back to the frame, because the edges are written by relative name.
    if (!working_.SelectNode(path.c_str()))
        return Fail(LLD_ERR_CRASHED, u"SetCurrent failed because of bad Supported settings - %s", path.c_str());

    // The request's integers may be anything: bounded 64-bit arithmetic.
    std::int64_t top = ValueInt(request_, u"Top").value_or(-1);
    // A missing edge becomes -1 and so fails the range tests below.
    std::int64_t left = ValueInt(request_, u"Left").value_or(-1);
    std::int64_t length = ValueInt(request_, u"Length").value_or(-1);
    std::int64_t width = ValueInt(request_, u"Width").value_or(-1);
    // The start must leave room for the shortest page: with a maximum of 14000 and a minimum of
    // 2000, Top may be 12000 at most.
    if (top < 0 || top > *maxLength - *minLength) {
        Error(u"SetCurrent failed because of bad Frame.Top value - %s", path.c_str());
        Adjusted();
        top = 0;
    }
    if (left < 0 || left > *maxWidth - *minWidth) {
        Error(u"SetCurrent failed because of bad Frame.Left value - %s", path.c_str());
        Adjusted();
        left = 0;
    }
    if (length < *minLength || top + length > *maxLength) {
        // Corrected without reporting an adjustment.
        Error(u"SetCurrent failed because of bad Frame.Length value - %s", path.c_str());
        // Relies on top being corrected already. With a maximum of 14000 and Top 2000, a length of
        // 13000 is cut to 12000; one that is too short is raised to the minimum.
        length = top + length > *maxLength ? *maxLength - top : *minLength;
    }
    if (width < *minWidth || left + width > *maxWidth) {
        Error(u"SetCurrent failed because of bad Frame.Width value - %s", path.c_str());
        Adjusted();
        // The same rule across the page: with a maximum of 8500 and Left 1000, a width of 8000 is
        // cut to 7500.
        width = left + width > *maxWidth ? *maxWidth - left : *minWidth;
    }

    struct Edge {
        const char16_t* name;
        std::int64_t value;
        const char16_t* failure;
    };
    const Edge edges[] = {{u"Top", top, u"SetCurrent failed to set Frame.Top - %s"},
                          {u"Left", left, u"SetCurrent failed to set Frame.Left - %s"},
                          {u"Length", length, u"SetCurrent failed to set Frame.Length - %s"},
                          {u"Width", width, u"SetCurrent failed to set Frame.Width - %s"}};
    for (const Edge& edge : edges) {
        if (!working_.SetValueInt(edge.name, static_cast<unsigned>(edge.value)))
            return Fail(LLD_ERR_CRASHED, edge.failure, path.c_str());
    }

    for (const char16_t* name : {u"Top", u"Left", u"Width", u"Length"}) {
        // The edge names are relative to the request's frame, so its position is saved for each
        // round and restored at the end.
        auto frame = request_.SaveContext();
        if (request_.SelectNode(name)) {
            CComBSTR overScan;
            request_.GetAttribute(u"OverScan", overScan);
            // A missing attribute reads as empty and is written as Off. An unknown word leaves the
            // working copy's attribute as it is.
            bool known = overScan == u"" || overScan == u"Off" || overScan == u"On" || overScan == u"Auto";
            // Uses the absolute path because the round before left the working cursor on another
            // edge.
            if (known && working_.SelectNode((path + u"/" + name).c_str()))
                working_.SetAttribute(u"OverScan", overScan == u"" ? u"Off" : overScan.m_str);
        }
        request_.RestoreContext(frame.get());
    }
    return true;
}

// The longest page the document source allows at the resolution, from its limits (current node).
std::optional<std::int64_t> SettingsMerge::LongestLength(const std::u16string& documentSourcePath,
                                                          std::int64_t resolution)
{
    // These are read up front, while the cursor is on the limits; the search for LongLengthAtDPI
    // further down moves it.
    std::optional<std::int64_t> longLength = ValueInt(working_, u"LongLength");
    std::optional<std::int64_t> lines = ValueInt(working_, u"LongLengthLines");
    std::optional<std::int64_t> length = ValueInt(working_, u"Length");
    if (lines && resolution != 0) {
        // A limit in lines becomes a length by the resolution: 6000 lines at 300 give 20000. If
        // LongLength is 14000, the smaller value applies.
        std::int64_t longest = *lines * 1000 / resolution;
        return longLength && *longLength < longest ? *longLength : longest;
    }
    // Beyond this point there is either no line limit or no known resolution. A line count is used
    // as the length only in the second case, when LongLengthAtDPI is absent as well.
    std::int64_t found = ValueInt(working_, u"LongLengthAtDPI").value_or(lines.value_or(-1));
    auto longLengthOrFound = [&]() -> std::optional<std::int64_t> {
        std::int64_t longest = longLength.value_or(found);
        // The order of choice is LongLength, then found, then the ordinary Length; with none of
        // them there is no result and MergeFrame fails.
        if (longest == -1 && length) longest = *length;
        if (longest == -1) return std::nullopt;
        return longest;
    };
    if (found == -1 || resolution == 0) return longLengthOrFound();

    int imageSources = 0;
    MSXML6StoreBSTR& supported = owner_.m_SupportedStore;
    // Cuts the trailing slash, which would make the XPath invalid. MergeFrame has already refused
    // an empty path, so the subtraction can't wrap.
    if (supported.SelectNode(documentSourcePath.substr(0, documentSourcePath.size() - 1).c_str()) &&
        supported.SelectNode(u".//Item [@Name='ImageSource'][@IsSet='true']")) {
        do {
            ++imageSources;
        } while (supported.MoveToNextSelected());
    }
    std::int64_t threshold = 0;
    // More than one set image source selects the duplex threshold. The count above comes from the
    // supported document, not from the working copy. A missing threshold is 0, so found then
    // applies at every resolution.
    if (working_.SelectNode(u"LongLengthAtDPI"))
        threshold = working_.GetAttributeInt(imageSources > 1 ? u"DuplexResolution" : u"SimplexResolution", 0);
    // With a threshold of 400, a resolution of 300 gets the general limit, while 400 and above get
    // the value of LongLengthAtDPI.
    if (resolution < threshold) return longLengthOrFound();
    return found;
}

bool SettingsMerge::MergeGamma(NodePath&)
{
    auto gammaNode = working_.SaveContext();
    for (const char16_t* colour : {u"Red", u"Green", u"Blue", u"Gray"}) {
        CComBSTR text;
        // A colour the request leaves out keeps the table text of the working copy.
        if (!request_.GetValue(colour, text)) continue;
        // Receives the parsed table only to prove that the text is valid; the document stores the
        // text itself.
        BYTE scratch[CZNRScannerSettingsBase::kGammaBufferSize];
        if (!owner_.ParseGamma(text, scratch))
            return Fail(LLD_ERR_INVALID_XML_VALUE, u"SetCurrent failed to parse %s Gamma table - %s", colour, text.m_str);
        // Each colour is set relative to the gamma node, so the cursor goes back there first.
        working_.RestoreContext(gammaNode.get());
        if (!working_.SetValue(colour, text))
            return Fail(LLD_ERR_CRASHED, u"SetCurrent failed to set %s Gamma table - %s", colour, text.m_str);
    }
    return true;
}

// Stores the request's text unchanged. A matrix has to parse first, while the printer string is
// taken as it is.
bool SettingsMerge::MergeText(const char16_t* setFailure, bool isMatrix)
{
    CComBSTR text;
    // An empty text isn't an error and leaves the working copy's text in place.
    if (!request_.GetText(text) || text.View().empty()) return true;
    if (isMatrix) {
        WORD matrix[9];
        if (!owner_.ParseMatrix(text, matrix))
            return Fail(LLD_ERR_INVALID_XML_VALUE, u"SetCurrent failed to parse 3x3 Matrix - %s", text.m_str);
    }
    if (!working_.SetText(text)) return Fail(LLD_ERR_CRASHED, setFailure, text.m_str);
    return true;
}

void SettingsMerge::ReplaceStreamOption()
{
    // Appends only after a successful removal, so the option can't appear twice. The append relies
    // on the cursor being on the parent once the node is gone.
    if (working_.RemoveNode()) working_.AppendNodeCopy(&request_);
}

bool SettingsMerge::ReadTimeouts(Timeouts& timeouts)
{
    constexpr const char16_t* kMissing = u"SetCurrent failed because cannot find Timeout value in Supported settings";
    // Stays 0 when the document has no sleep time-out, and the rule below then raises nothing.
    int sleep = 0;
    if (working_.SelectNode(u"//SleepTimeout/Range/Value")) {
        sleep = working_.GetTextInt(-1);
        if (sleep < 0) return Fail(LLD_ERR_CRASHED, kMissing);
        timeouts.sleep = static_cast<DWORD>(sleep);
    }
    // Off and ERP are never shorter than a non-zero sleep time-out.
    auto raisedToSleep = [&](const char16_t* path, std::optional<DWORD>& stored) {
        // A document without this time-out is accepted, and the stored value stays empty.
        if (!working_.SelectNode(path)) return true;
        int value = working_.GetTextInt(-1);
        if (value < 0) return Fail(LLD_ERR_CRASHED, kMissing);
        // With a sleep time-out of 15, an off time-out of 10 becomes 15, while 0 stays 0.
        if (value > 0 && value < sleep) {
            value = sleep;
            // Written back as well, so that the document and the value given to the owner agree.
            // The result isn't marked as adjusted.
            working_.SetTextInt(static_cast<unsigned>(value));
        }
        stored = static_cast<DWORD>(value);
        return true;
    };
    return raisedToSleep(u"//OffTimeout/Range/Value", timeouts.off) &&
           raisedToSleep(u"//ERPTimeout/Range/Value", timeouts.erp);
}

// When the request sets two document sources and the chosen one ejects to the back, the Tray
// source is turned to the front.
void SettingsMerge::MergeEjectDirection()
{
    auto sources = SelectAllNodes(request_, u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]");
    if (sources.size() < 2) return;
    request_.RestoreContext(sources[1].get());
    // The second set source is used if it is a feeder, otherwise the first, whatever its type.
    if (!AttributeIs(request_, u"Type", u"Feeder")) request_.RestoreContext(sources[0].get());
    CComBSTR eject;
    if (!request_.GetValue(u"EjectDirection/Enum/Value[@IsCurrent=\"true\"]", eject) || eject != u"Back") return;
    if (!working_.SelectNode(u"//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum") ||
        !working_.MoveToFirstChild())
        return;
    // Looks at the first two directions only. Front gains the current mark and Back loses it, and
    // the result becomes "adjusted" only if a mark really changed.
    for (int i = 0; i < 2; ++i) {
        CComBSTR text;
        working_.GetText(text);
        if (text == u"Front" && !AttributeIs(working_, u"IsCurrent", u"true")) {
            working_.SetAttribute(u"IsCurrent", u"true");
            Adjusted();
        } else if (text == u"Back" && working_.RemoveAttribute(u"IsCurrent")) {
            Adjusted();
        }
        if (!working_.MoveToNextSibling()) break;
    }
}

// A page length of 0 or below (other than -1, "none") would give an empty or wrapped window, and
// one beyond a source's long-length limit a line count that wraps in the window's 24 bits: the
// request is refused.
bool SettingsMerge::MergeLongLength()
{
    if (!request_.SelectNode(u"//./LongLengthEnabled[@SetLength]")) return true;
    int setLength = request_.GetAttributeInt(u"SetLength", -1);
    if (setLength == -1) return true;
    if (setLength <= 0) return Fail(LLD_ERR_INVALID_XML_VALUE, u"SetCurrent refused SetLength %d", setLength);
    // All sources are checked before the first is written, so a length one of them can't take is
    // never set on another.
    const auto nodes = SelectAllNodes(working_, u"//./LongLengthEnabled");
    for (const auto& node : nodes) {
        working_.RestoreContext(node.get());
        // The source's limits sit beside its LongLengthEnabled.
        auto limit = ValueInt(working_, u"../Limits/LongLength");
        if (!limit) limit = ValueInt(working_, u"../Limits/Length");
        // A source that states no limit refuses the length too. With limits of 14000 and 36000, a
        // request for 20000 fails because of the first.
        if (!limit || setLength > *limit)
            return Fail(LLD_ERR_INVALID_XML_VALUE, u"SetCurrent refused SetLength %d", setLength);
    }
    for (const auto& node : nodes) {
        working_.RestoreContext(node.get());
        working_.SetAttributeInt(u"SetLength", static_cast<unsigned>(setLength));
    }
    return true;
}

DWORD SettingsMerge::Commit(const Timeouts& timeouts)
{
    // From here on the change reaches the owner; the steps before worked on the copy.
    if (!owner_.m_SupportedStore.TakeDocumentOf(working_)) {
        CComBSTR merged;
        working_.GetXML(merged);
        Error(u"SetCurrent failed to parse new settings - %s", merged.m_str);
        // Rebuilds the owner's settings, since the merged document couldn't be taken over.
        owner_.Reset();
        return LLD_ERR_CRASHED;
    }
    // The new document is already in place at this point; a failure reports an error and skips the
    // time-outs.
    if (!owner_.UpdateCurrent()) {
        Error(u"SetCurrent failed because UpdateCurrent() failed");
        return LLD_ERR_CRASHED;
    }
    // The power time-outs are handed on only once the merge is in force.
    if (timeouts.sleep) owner_.SetSleepTimeout(*timeouts.sleep);
    if (timeouts.off) owner_.SetOffTimeout(*timeouts.off);
    if (timeouts.erp) owner_.SetERPTimeout(*timeouts.erp);
    // Either plain success or "adjusted", since a failed step has returned before Commit is
    // called.
    return result_;
}

// Turns 256 tokens such as "0x1F" into the scanner's table. The buffer must hold kGammaBufferSize
// bytes and is written only if the whole text is valid.
bool CZNRScannerSettingsBase::ParseGamma(const char16_t* text, BYTE* buffer)
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"ParseGamma");
    trace.ReturnBool(&result, u"pbyData = 0x%p", buffer);
    if (!buffer) {
        Q480_LOG_ERROR(u"ParseGamma failed because of invalid pbyData");
        return result;
    }
    std::vector<unsigned> values;
    // Line breaks and tabs count as blanks here. Two digits a token keep each value within a byte.
    switch (ParseHexTokens(text, u"\r\n\t", 256, 5, 2, values)) {
    case TokenParse::WrongLength:
        Q480_LOG_ERROR(u"ParseGamma failed because of wrong string length");
        return result;
    case TokenParse::BadValue:
        Q480_LOG_ERROR(u"ParseGamma failed because of bad value");
        return result;
    case TokenParse::Ok:
        break;
    }
    // Starts as zeros, so the bytes that get no value below are defined.
    std::array<BYTE, kGammaBufferSize> table{};
    bool wide = HasLongGammaTables();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // In the long layout each value goes into the second byte of its pair and the first stays
        // 0: entry 3 with 0x40 is written to byte 7. In the short layout it would be byte 3.
        if (wide) table[2 * i + 1] = static_cast<BYTE>(values[i]);
        else table[i] = static_cast<BYTE>(values[i]);
    }
    // Copies the full size in both layouts, so after a short table the rest of the buffer is zero.
    std::memcpy(buffer, table.data(), table.size());
    if (trace && trace->DataTraced()) trace.TraceMessage(u"%s", HexDumpBytes(buffer, table.size()).c_str());
    result = true;
    return result;
}

// Reads nine tokens such as "0x400" in the order of the text. The caller provides room for nine
// WORDs, which stay untouched if the text is refused.
bool CZNRScannerSettingsBase::ParseMatrix(const char16_t* text, WORD* matrix)
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"ParseMatrix");
    trace.ReturnBool(&result, u"pMatrix = 0x%p", matrix);
    if (!matrix) {
        Q480_LOG_ERROR(u"ParseMatrix failed because of invalid pMatrix");
        return result;
    }
    std::vector<unsigned> values;
    // Only line breaks become blanks here; a tab, which ParseGamma accepts, isn't treated as a
    // separator.
    switch (ParseHexTokens(text, u"\r\n", 9, 6, 3, values)) {
    case TokenParse::WrongLength:
        Q480_LOG_ERROR(u"ParseMatrix failed because of wrong string length");
        return result;
    case TokenParse::BadValue:
        Q480_LOG_ERROR(u"ParseMatrix failed because of bad value");
        return result;
    case TokenParse::Ok:
        break;
    }
    std::transform(values.begin(), values.end(), matrix, [](unsigned value) { return static_cast<WORD>(value); });
    result = true;
    return result;
}
