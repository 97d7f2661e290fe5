// Window descriptors, tables and truncation lengths built from the current settings.
#include <algorithm>
#include <functional>
#include <vector>

#include "current_node_paths.h"
#include "platform/text.h"
#include "settings/scanner_settings_eng.h"
#include "settings/window_arithmetic.h"
#include "support/func_trace.h"

using settings_paths::Below;
using settings_paths::CurrentValue;
using settings_paths::CurrentValueIs;
using settings_paths::RangeValue;
using settings_paths::TextAt;

// What the steps of one source conversion hand on to the later ones.
struct CScannerSettings_Eng::SourceState {
    bool flatbed = false;
    bool adf = false;
    // Stays false for a flatbed; for other sources it is true unless the current LengthDetection
    // is Off.
    bool lengthDetect = false;
    bool centre = false;
    bool longLength = false;
    // In mils; -1 means no set length. It is read only when long length is on, and then replaces
    // the computed frame length.
    int setLength = -1;
    bool duplex = false;
    bool crop = false;
    bool deskew = false;
    bool colour = false;
    bool gray = false;
    // Covers each bit depth other than 24 and 8, so exactly one of the three depth flags is true
    // once ConvertStream has succeeded.
    bool bilevel = false;
    // Written by ConvertFrame and read by ConvertCompressionAndLevels, which then gives up the
    // expected line count.
    bool verticalOverscan = false;
    // Kept undivided until ConvertPixelsAndLines divides by 1000: 8500 mils at 300 dpi are 2550000
    // here and 2550 pixels there.
    long long pixelBase = 0; // width in mils x XRes
    long long lineBase = 0;  // length in mils x YRes
    BYTE whiteLevel = 255;
    BYTE blackLevel = 0;
    ToneValues tone{};
};

namespace {

constexpr BYTE kLongDocumentModeBit = 0x20; // Reserved2 byte 39
constexpr BYTE kPaperweightBit = 0x08;
constexpr std::size_t kFlagsByte = 3;     // Reserved2[3] is record byte 39
constexpr std::size_t kFillToLength = 0;  // Reserved2[0] is record byte 36
constexpr const char16_t* kUnparsableCurrentSettings = u"ConvertXmlToSettings failed to parse strCurrentSettings";

// Keeps a missing attribute (nullopt) apart from one that is present but empty, which callers
// treat differently.
std::optional<std::u16string> Attribute(MSXML6StoreBSTR& store, const char16_t* name)
{
    CComBSTR value;
    if (!store.GetAttribute(name, value)) return std::nullopt;
    return std::u16string(value.View());
}

// Sets or clears the bit, so a value left in the field cannot survive an Off setting: 0x21 with
// bit 0x20 off gives 0x01. The casts undo the promotion to int for narrow types.
template <typename T>
T WithBit(T field, T bit, bool on)
{
    return on ? static_cast<T>(field | bit) : static_cast<T>(field & ~bit);
}

// A document source chosen by the current settings, with the context that selects it.
struct SelectedSource {
    // Lets the conversion return to this source after the search has moved on. The unique_ptr
    // makes the struct movable but not copyable.
    std::unique_ptr<XmlStoreContext> context;
    std::u16string type;
    std::u16string id;
    // Tells a missing ID from an empty one, since id is an empty string in both cases. The main
    // source must have an ID.
    bool hasId = false;
};

} // namespace

// Parses the text into a store that lives only for this call, then shares the conversion with
// ConvertCurrentToSettings. The loading step is passed as a callback, so that it runs inside the
// trace and after the active-source flags are reset.
bool CScannerSettings_Eng::ConvertXmlToSettings(const char16_t* currentSettings)
{
    MSXML6StoreBSTR store;
    return ConvertDocumentToSettings(store, [&] {
        if (!store.Initialize()) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed because MSXML6StoreBSTR.Initialize() failed");
            return false;
        }
        if (store.LoadXML(currentSettings)) return true;
        Q480_LOG_ERROR(kUnparsableCurrentSettings);
        return false;
    });
}

// Converts the caller's document after reloading it. The text argument is ignored, and the
// document's selection is moved by the conversion.
bool CScannerSettings_Eng::ConvertCurrentToSettings(const char16_t*, MSXML6StoreBSTR& document)
{
    return ConvertDocumentToSettings(document, [&] {
        if (document.Reload()) return true;
        Q480_LOG_ERROR(kUnparsableCurrentSettings);
        return false;
    });
}

// Runs the load, collects the set document sources, gives each a role and converts them one at a
// time. Any failing step returns false at once, so results of steps already finished stay in the
// members.
bool CScannerSettings_Eng::ConvertDocumentToSettings(MSXML6StoreBSTR& store, const std::function<bool()>& load)
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"ConvertXmlToSettings");
    // The trace is given the address of result, so result is declared first and outlives it, and
    // each exit returns that same variable.
    trace.ReturnBool(&result);
    // Cleared before loading, so that GetWindowDescription falls back to the main window even when
    // the conversion fails.
    m_bSecondImageSource = false;
    m_bSecondDocSourceActive = false;
    if (!load()) return result;
    // Imprinter parameters come from the supported-settings store, not from the document being
    // converted, and are needed only when an imprinter is found.
    if (m_pLLD && m_pLLD->FindImprinter()) {
        m_SupportedStore.SelectRoot();
        if (!ConvertXmlToImprinterParam(m_SupportedStore)) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed becasue of ConvertXmlToImprinterParam");
            return result;
        }
    }
    store.SelectRoot();

    // Up to three set document sources, in document order.
    std::vector<SelectedSource> sources;
    if (!store.SelectNode(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current DocumentSource");
        return result;
    }
    // The search already stands on the first match, so the body runs before the first move. The
    // size test comes first and stops the search from moving past a third source.
    do {
        SelectedSource source;
        const auto type = Attribute(store, u"Type");
        if (!type) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DocumentSource type");
            return result;
        }
        const auto id = Attribute(store, u"ID");
        // Only the first source collected may lack an ID at this stage; whether that is acceptable
        // depends on the role it gets below.
        if (!id && !sources.empty()) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DocumentSource type");
            return result;
        }
        source.type = *type;
        source.hasId = id.has_value();
        source.id = id.value_or(u"");
        // Must be saved before the loop moves to the next match, as the position is the only link
        // back to this source.
        source.context = store.SaveContext();
        sources.push_back(std::move(source));
    } while (sources.size() < 3 && store.MoveToNextSelected());

    // Cleared only once the sources have been read, so an earlier failure leaves the flags as they
    // were. Each turns true again only after its source has been converted and stored.
    m_bSecondSourceTables = false;
    m_bSecondDocValid = false;
    // The callbacks index into sources, which no longer changes, and the roles returned are
    // positions in that vector.
    const SourceRoles roles = ChooseSourceRoles(sources.size(), [&](std::size_t i) { return sources[i].type; },
                                                [&](std::size_t i) { return sources[i].id; });

    // Every source starts from a copy of this zeroed record. Several conversion steps only OR bits
    // into fields, so reusing a converted window would carry bits from one source into the next.
    EngineWindow windowTemplate{};
    windowTemplate.VendorSP = 0xFF;
    windowTemplate.VSPLength = static_cast<BYTE>(m_ulVendorParamLength);

    // The main record is converted first but stored last.
    const SelectedSource& main = sources[roles.main];
    store.RestoreContext(main.context.get());
    if (!main.hasId) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DocumentSource ID");
        return result;
    }
    EngineWindow mainWindow = windowTemplate;
    // Tables and truncation go to locals first, so a main source that fails halfway does not
    // overwrite the stored ones.
    ImageSourceTables mainTables;
    TruncLengths mainTruncation;
    if (!ConvertXmlToSettingsForSource(store, mainWindow, mainTables, mainTruncation)) return result;

    // The reference members bind to the object's own fields, which lets one loop store two
    // differently placed sets of results.
    struct Extra {
        std::optional<std::size_t> source;
        std::size_t slot;
        ImageSourceTables& tables;
        TruncLengths& truncation;
        std::u16string& id;
        bool& valid;
    };
    const Extra extras[] = {
        {roles.second, kSecondWindow, m_SecondTables, m_SecondTruncLengths, m_strSecondSourceID, m_bSecondSourceTables},
        {roles.secondDocument, kSecondDocWindow, m_SecondDocGamma, m_SecondDocTruncLengths, m_strSecondDocSourceID,
         m_bSecondDocValid},
    };
    for (const Extra& extra : extras) {
        // Without a source for this role, the old slot contents stay in place and the cleared
        // valid flag marks them as unused.
        if (!extra.source) continue;
        const SelectedSource& source = sources[*extra.source];
        store.RestoreContext(source.context.get());
        EngineWindow window = windowTemplate;
        ImageSourceTables tables;
        TruncLengths truncation;
        // Returning here keeps an extra source that an earlier pass stored, while the main record
        // is not yet replaced.
        if (!ConvertXmlToSettingsForSource(store, window, tables, truncation)) return result;
        m_Windows[extra.slot] = window;
        extra.tables = tables;
        extra.truncation = truncation;
        extra.id = source.id;
        extra.valid = true;
    }

    // Reached only when each chosen source has converted, so the main window, tables, ID and
    // truncation are replaced together.
    m_Windows[kMainWindow] = mainWindow;
    m_MainTables = mainTables;
    m_strDocumentSourceID = main.id;
    m_MainTruncLengths = mainTruncation;
    result = true;
    return result;
}

// Converts the source the store currently stands on. The steps share state and move the selection
// downwards from document source to image source to stream, so their order is fixed. The && chain
// stops at the first failure.
bool CScannerSettings_Eng::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, EngineWindow& window,
                                                        ImageSourceTables& tables, TruncLengths& truncation)
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"ConvertXmlToSettingsForSource");
    trace.ReturnBool(&result);
    SourceState state;
    result = ConvertDocumentSource(store, window, state) && ConvertImageSource(store, window, state) &&
             ConvertStream(store, window, state) && ConvertFrame(store, window, state, truncation) &&
             ConvertCompressionAndLevels(store, window, state, tables);
    if (!result) return result;
    // Needs the sizes, compression type and levels from all the steps before it.
    ConvertPixelsAndLines(window, state, tables);
    // Runs with the stream still selected and may overwrite the ImageComp and HalftoneNum values
    // that ConvertStream chose.
    if (state.bilevel) result = ConvertBilevelReduction(store, window);
    return result;
}

// Feeder, operating mode, double-feed sensor and paper handling of the document source.
bool CScannerSettings_Eng::ConvertDocumentSource(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state)
{
    const auto type = Attribute(store, u"Type");
    if (!type) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DocumentSource type");
        return false;
    }
    state.flatbed = *type == u"Flatbed";
    state.adf = *type == u"ADF";
    if (state.flatbed) m_bFlatbedSource = true;

    const auto mode = TextAt(store, u"OperatingModes/Enum/Value[@IsCurrent=\"true\"]");
    if (!mode) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current Operation mode for main source");
        return false;
    }
    // Starts the capability bits afresh; later code, including ConvertImageSource, only ORs into
    // them.
    window.SetCapEx1 = 0;
    // Continuous is stored as zero pages plus bit 0x80; every other mode becomes one page per job.
    if (*mode == u"Continuous") {
        window.PagesPerJob = 0;
        window.SetCapEx1 |= 0x80;
    } else {
        window.PagesPerJob = 1;
    }

    {
        // The scope returns the selection to the document source, also on the early returns. The
        // settings read after this block are looked up from there.
        ReleaseStoreContext restore(store, store.SaveContext());
        if (store.SelectNode(u"Sensors/List/Item[@Type=\"DFD\"]")) {
            // A missing sensitivity counts as 1, the middle step; only values outside 0 to 2 are
            // refused.
            const int sensitivity = store.GetValueInt(u"Sensitivities/Range/Value", 1);
            if (sensitivity < 0 || sensitivity > 2) {
                Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DFD sensitivity");
                return false;
            }
            // Spreads the three steps over the signed byte: 0, 1 and 2 become -128, 0 and 127.
            window.MFDlevel = static_cast<signed char>(sensitivity == 0 ? -128 : sensitivity == 1 ? 0 : 127);
            const auto enabled = TextAt(store, u"IsEnabled");
            if (!enabled) {
                Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DFD state");
                return false;
            }
            // This assigns the whole field, so the action bit has to be added afterwards.
            window.MFDenable = *enabled == u"On" ? 0x10 : 0;
            const auto action = TextAt(store, u"Action");
            if (!action) {
                Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DFD action mode");
                return false;
            }
            // StopAndContinue adds 0x08 here, Stop adds nothing, and any other action sets 0x40 in
            // SetCapEx1 instead.
            if (*action == u"StopAndContinue") {
                window.MFDenable |= 0x08;
            } else if (*action != u"Stop") {
                window.SetCapEx1 |= 0x40;
            }
            // All three sensors start as on, so a document without a sensor list keeps them all.
            m_bDFDSensorLeft = m_bDFDSensorCenter = m_bDFDSensorRight = true;
            if (store.SelectNode(u"DFDsensors/List")) {
                const std::pair<const char16_t*, bool*> sensors[] = {{u"DFDSensorLeft", &m_bDFDSensorLeft},
                                                                     {u"DFDSensorCenter", &m_bDFDSensorCenter},
                                                                     {u"DFDSensorRight", &m_bDFDSensorRight}};
                for (const auto& [id, flag] : sensors) {
                    // Each path is relative to the list, so the selection must return there before
                    // the next sensor, also after the continue.
                    ReleaseStoreContext list(store, store.SaveContext());
                    const std::u16string path = std::u16string(u"Item[@ID=\"") + id + u"\"]";
                    // A list that leaves a sensor out switches it off.
                    if (!store.SelectNode(path.c_str())) {
                        *flag = false;
                        continue;
                    }
                    const auto isSet = Attribute(store, u"IsSet");
                    // A missing IsSet is logged but leaves the sensor on; only the text false
                    // turns it off.
                    if (!isSet) Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find DFD sensor");
                    if (isSet && *isSet == u"false") *flag = false;
                }
            }
        }
    }

    m_bStaplesDetect = CurrentValueIs(store, u"StaplesDetect", u"On");
    state.lengthDetect = !state.flatbed && !CurrentValueIs(store, u"LengthDetection", u"Off");

    const auto handling = CurrentValue(store, u"PaperHandling");
    // Missing paper handling or feeder alignment is logged without failing; the window then gets
    // no fragile bit and no centring.
    if (!handling) Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current PaperHandling value");
    if (handling && *handling == u"Fragile") window.UseTrans |= 0x40;
    const auto alignment = CurrentValue(store, u"FeederAlignment");
    if (!alignment) Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current FeederAlignment value");
    state.centre = alignment && *alignment == u"Center";

    state.longLength = CurrentValueIs(store, u"LongLengthEnabled", u"On");
    if (state.longLength) {
        // The set length is an attribute of the LongLengthEnabled node itself, so the selection
        // visits that node and comes back.
        ReleaseStoreContext restore(store, store.SaveContext());
        if (store.SelectNode(Below(store, u"LongLengthEnabled[@SetLength]").c_str())) {
            state.setLength = store.GetAttributeInt(u"SetLength", -1);
        }
        // Long length switches double-feed detection off but keeps the action bit 0x08. It has to
        // follow the sensor block, which assigns the field.
        window.MFDenable &= ~0x10;
    }
    DWORD feeder = WithBit<DWORD>(window.FeederFlags, 0x01, state.longLength);
    feeder = WithBit<DWORD>(feeder, 0x10, CurrentValueIs(store, u"CarrierSheetMode", u"On"));

    const auto longDocument = CurrentValue(store, u"LongDocumentMode");
    if (!longDocument) Q480_LOG_INFO(u"ConvertXmlToSettings failed to find current LongDocumentMode value");
    // A reference, so the WithBit results below go straight into the record.
    BYTE& flags = window.Reserved2[kFlagsByte];
    flags = WithBit<BYTE>(flags, kLongDocumentModeBit, longDocument && *longDocument == u"On");
    if (state.adf) flags = WithBit<BYTE>(flags, kPaperweightBit, CurrentValueIs(store, u"Paperweight", u"On"));
    // The three bits below concern feeding only; for a flatbed they keep the zero from the window
    // template.
    if (!state.flatbed) {
        if (CurrentValueIs(store, u"CatchPageOnExit", u"On")) feeder |= 0x20;
        if (CurrentValueIs(store, u"StopAfterPageLength", u"On")) feeder |= 0x40;
        if (CurrentValueIs(store, u"DoNotRewindAfterStop", u"On")) feeder |= 0x80;
    }
    window.FeederFlags = feeder;
    return true;
}

// Sides, blank pages, crop, deskew and rotation of the image source.
bool CScannerSettings_Eng::ConvertImageSource(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state)
{
    // From here on the image source is selected, and the lookups in this method start from it.
    if (!store.SelectNode(Below(store, u"Item[@Name=\"ImageSource\"][@IsSet=\"true\"]").c_str())) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current image source");
        return false;
    }
    {
        // A plain saved context instead of a scope, because the position is restored in one case
        // only.
        const std::unique_ptr<XmlStoreContext> first = store.SaveContext();
        if (store.MoveToNextSelected()) {
            const auto secondType = Attribute(store, u"Type");
            if (!secondType) {
                Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find second image source type");
                return false;
            }
            // Settings come from the side that is not Back: with Front then Back the selection
            // returns to Front, with Back then Front it stays on the second.
            if (*secondType == u"Back") store.RestoreContext(first.get());
            state.duplex = true;
        }
    }
    const auto type = Attribute(store, u"Type");
    if (!type) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find main image source type");
        return false;
    }
    // Duplex sets 0x10 and a single back side 0x08; a single front side sets neither.
    if (state.duplex) {
        window.SetCapEx1 |= 0x10;
    } else if (*type == u"Back") {
        window.SetCapEx1 |= 0x08;
    }

    // Zero means discarding is off. BlankPageLevel returns at least 1, so a threshold of 0 still
    // counts as on.
    window.BlankPageLevel = 0;
    if (CurrentValueIs(store, u"DiscardBlankPages", u"On")) {
        window.BlankPageLevel = BlankPageLevel(RangeValue(store, u"BlankPageThreshold"));
    }
    // Crop and deskew are only noted here, since ConvertStream must know the resolution before it
    // can choose a crop mode.
    state.crop = CurrentValueIs(store, u"AutoCrop", u"On");
    state.deskew = CurrentValueIs(store, u"Straighten", u"On");
    if (CurrentValueIs(store, u"Streams/List/Item/ImageQuality/TextEnhanced", u"On")) window.TextEnhancement = 1;

    window.Rotation = 0;
    if (const auto rotation = CurrentValue(store, u"Rotations")) {
        if (*rotation == u"Auto") {
            window.AutoRotate = 1;
        } else {
            const int degrees = platform::ParseIntW(*rotation);
            // Stores quarter turns, so 270 becomes 3. Other angles, and text that is no such
            // number, leave 0.
            if (degrees == 90 || degrees == 180 || degrees == 270) window.Rotation = static_cast<BYTE>(degrees / 90);
        }
    }
    return true;
}

// Bit depth, resolution, crop mode and filters of the stream; the stream stays current.
bool CScannerSettings_Eng::ConvertStream(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state)
{
    if (!store.SelectNode(Below(store, u"Item[@Name=\"Stream\"][@IsSet=\"true\"]").c_str())) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current stream");
        return false;
    }
    // The default of 0 makes a missing bit depth fail the same way as a stored 0.
    const int bitDepth = store.GetAttributeInt(u"BitDepth", 0);
    if (bitDepth == 0) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current bit depth");
        return false;
    }
    state.colour = bitDepth == 24;
    state.gray = bitDepth == 8;
    state.bilevel = !state.colour && !state.gray;
    // For bilevel, 0 is provisional: ConvertBilevelReduction changes it to 1 when a dithering
    // method is chosen.
    window.ImageComp = state.colour ? 5 : state.gray ? 2 : 0;
    window.BitsPerChannel = state.bilevel ? 1 : 8;
    window.HalftoneNum = static_cast<WORD>(state.bilevel ? 0 : m_ulHalftoneNum);

    const auto resolutionText = CurrentValue(store, u"Resolutions");
    // A missing resolution becomes 0 and is refused below. The upper limit is what the WORD fields
    // can hold, and the lower one keeps later divisions by XRes and YRes valid.
    const int resolution = resolutionText ? platform::ParseIntW(*resolutionText) : 0;
    if (resolution < 1 || resolution > 0xFFFF) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find current resolution");
        return false;
    }
    window.XRes = window.YRes = static_cast<WORD>(resolution);

    int cropMaxDpi = 0;
    int deskewMaxDpi = 0;
    {
        // The limits come from the supported-settings store, whose own selection is put back when
        // the block ends.
        ReleaseStoreContext restore(m_SupportedStore, m_SupportedStore.SaveContext());
        const auto maxDpi = [&](const char16_t* path, const char16_t* missing) {
            const auto text = m_SupportedStore.SelectNode(path) ? Attribute(m_SupportedStore, u"MaxDPI") : std::nullopt;
            // A missing node or attribute reads as 0. That is logged, not fatal, and since
            // resolution is at least 1 the matching feature then never fits its limit.
            const int value = platform::ParseIntW(text.value_or(u"0"));
            if (value == 0) Q480_LOG_ERROR(missing);
            return value;
        };
        cropMaxDpi = maxDpi(u"/.//AutoCrop", u"ConvertXmlToSettings cannot find AutoCropMaxDPI");
        deskewMaxDpi = maxDpi(u"/.//Straighten", u"ConvertXmlToSettings cannot find StraightenMaxDPI");
    }
    window.CropMode = 0;
    // Without this hardware feature the mode stays 0, whatever the document asks for.
    if (m_abHWIP[kHwipCropDeskew]) {
        const bool crop = state.crop && resolution <= cropMaxDpi;
        const bool deskew = state.deskew && resolution <= deskewMaxDpi;
        // Mode 3 needs both features within their limits. If both are wanted but only one fits,
        // the mode stays 0: at 600 dpi with limits 600 for crop and 300 for deskew, crop alone is
        // not used.
        if (crop && deskew) {
            window.CropMode = 3;
        } else if (crop && !state.deskew) {
            window.CropMode = 1;
        } else if (!state.crop && deskew) {
            window.CropMode = 2;
        }
    }

    // The separate Blur setting drives this field; the blur filter level comes from ImageFilters
    // below.
    window.MoireRemoval = CurrentValueIs(store, u"Blur", u"On") ? 1 : 0;
    window.BackgroundRemovalLevel = CurrentValueIs(store, u"BackgroundRemoval", u"On") ? 0xFF : 0;
    window.BlurLevel = window.SharpenLevel = 0;
    if (const auto filter = CurrentValue(store, u"ImageFilters")) {
        // The default mask 0 is raised to 1 by FilterLevel, so a chosen filter without a mask gets
        // level 17.
        const BYTE level = FilterLevel(RangeValue(store, u"FilterMask", 0));
        if (*filter == u"Blur") window.BlurLevel = level;
        if (*filter == u"Sharpen") window.SharpenLevel = level;
    }
    return true;
}

// Frame, overscan and truncation: the window's position and size in 1/1200 inch.
bool CScannerSettings_Eng::ConvertFrame(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state,
                                       TruncLengths& truncation)
{
    if (!store.SelectNode(u"Frame")) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find Frame");
        return false;
    }
    FrameGeometry geometry;
    // Returns an empty string when the edge or its OverScan attribute is missing, which counts as
    // no overscan. The scope brings the selection back to Frame for the next edge.
    const auto overscan = [&](const char16_t* edge) {
        ReleaseStoreContext restore(store, store.SaveContext());
        return store.SelectNode(edge) ? Attribute(store, u"OverScan").value_or(u"") : std::u16string();
    };
    // On affects only the edge's own axis, while Auto on a single edge turns on both axes.
    for (const char16_t* edge : {u"Left", u"Width"}) {
        const std::u16string value = overscan(edge);
        if (value == u"On" || value == u"Auto") geometry.horizontal = true;
        if (value == u"Auto") geometry.vertical = true;
    }
    for (const char16_t* edge : {u"Top", u"Length"}) {
        const std::u16string value = overscan(edge);
        if (value == u"On" || value == u"Auto") geometry.vertical = true;
        if (value == u"Auto") geometry.horizontal = true;
    }
    if (state.longLength) {
        // Long length excludes the crop mode. Overscan is dropped along with it if a mode was
        // chosen; without one, the overscan asked for by the edges stays.
        if (window.CropMode != 0) geometry.horizontal = geometry.vertical = false;
        window.CropMode = 0;
    } else if (window.CropMode != 0) {
        // Cropping and deskewing in the device get a margin on both axes, even if the document
        // asks for no overscan.
        geometry.horizontal = geometry.vertical = true;
    }

    // The default -1 lets one range test catch both missing and negative values. Left and Top may
    // be 0, but Width and Length must be at least 1.
    geometry.left = store.GetValueInt(u"Left", -1);
    geometry.top = store.GetValueInt(u"Top", -1);
    geometry.width = store.GetValueInt(u"Width", -1);
    geometry.length = store.GetValueInt(u"Length", -1);
    if (geometry.left < 0) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find Frame.Left");
        return false;
    }
    if (geometry.top < 0) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find Frame.Top");
        return false;
    }
    if (geometry.width < 1) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find Frame.Width");
        return false;
    }
    if (geometry.length < 1) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings cannot find Frame.Length");
        return false;
    }

    const EngineInq inquiry = m_pDeviceData->inquiry.Get();
    geometry.flatbed = state.flatbed;
    geometry.adf = state.adf;
    geometry.centre = state.centre;
    // The width limit depends on the source. The length limit is always that of the flatbed, and
    // ComputeFrameWindow applies it to a flatbed only.
    geometry.maxWidth = state.flatbed ? inquiry.FlatbedMaxWidth : inquiry.ADFMaxWidth;
    geometry.maxLength = inquiry.FlatbedMaxLength;
    geometry.overscanMaxWidth = inquiry.ADFMaxWidthWithOverscan;
    geometry.overscanOffset = inquiry.ADFOverscanOffset;
    geometry.margin = m_ulOverScanMargin;
    geometry.lead = m_ulOverScanLead;
    geometry.trail = m_ulOverScanTrail;
    geometry.setLength = state.setLength;
    geometry.resolution = window.YRes;

    const FrameWindow frame = ComputeFrameWindow(geometry);
    // Clipping is not an error; the log shows the width with margins and the width used instead,
    // both in mils.
    if (frame.widthClipped) {
        Q480_LOG_INFO(u"ConvertXmlToSettings nVal = %d, and change nVal = %d", static_cast<int>(frame.requestedWidth),
                      static_cast<int>(frame.widthMils));
    }
    window.XStart = frame.xStart;
    window.YStart = frame.yStart;
    window.Width = frame.width;
    window.Length = frame.length;
    window.ExpectedLines = frame.expectedLines;
    // Truncation lengths belong to vertical overscan; without it they are reset to their empty
    // value.
    truncation = geometry.vertical ? TruncLengths{m_ulOverScanLead, m_ulOverScanTrail} : TruncLengths{};
    state.verticalOverscan = geometry.vertical;
    // Called once the window's position and size are filled in, and before lineBase is taken from
    // window.Length.
    if (geometry.vertical) OnOverscanWindow(window);

    // Goes back from Frame to the stream, where the next step looks up its settings.
    store.MoveToParent();
    state.pixelBase = static_cast<long long>(frame.widthMils) * window.XRes;
    // Starts from the stored 1/1200 inch length and returns to whole mils first: 13200 gives
    // 11000, times 300 dpi makes 3300000.
    state.lineBase = static_cast<long long>(window.Length) * 10 / 12 * window.YRes;
    return true;
}

// Tables, compression, length detection, tone, levels, exposure and colour dropout.
bool CScannerSettings_Eng::ConvertCompressionAndLevels(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state,
                                                      ImageSourceTables& tables)
{
    if (!LoadSourceTables(store, state.colour, tables)) return false;

    const bool jpeg = CurrentValueIs(store, u"JPEGTransfer", u"On");
    const int ratio = RangeValue(store, u"CompressionRatio");
    // A missing ratio matters only if JPEG is on. Otherwise the quality computed below is never
    // stored.
    if (ratio < 0 && jpeg) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current CompressionRatio value");
        return false;
    }
    const BYTE quality = JpegQuality(static_cast<BYTE>(ratio & 0xFF), m_byMinJpegQuality, m_byMaxJpegQuality);
    const auto subText = CurrentValue(store, u"CompressionSubSamping");
    const int subsampling = subText ? platform::ParseIntW(*subText) : -1;
    // Subsampling is needed for colour JPEG only, so gray and bilevel streams may lack it.
    if (subsampling < 0 && jpeg && state.colour) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current CompressionSubSamping value");
        return false;
    }
    window.CompressArg = 0;
    window.CompressType = 0;
    // A bilevel stream stays uncompressed even when JPEG transfer is on.
    if (jpeg && (state.colour || state.gray)) {
        window.CompressType = 2;
        window.JpegQuality = quality;
        // Gray always gives 4. For colour, subsampling 1 gives 3, 2 gives 2, and anything else, 0
        // included, gives 1.
        window.CompressArg = state.gray ? 4 : subsampling == 1 ? 3 : subsampling == 2 ? 2 : 1;
    }

    window.Reserved2[kFillToLength] = 0;
    // Vertical overscan clears the expected line count set by ConvertFrame and takes precedence
    // over the length detection setting.
    if (state.verticalOverscan) {
        window.ExpectedLines = 0;
    } else if (!state.lengthDetect) {
        if (window.CompressType == 2) {
            window.CompressType = 3;
        } else {
            window.Reserved2[kFillToLength] = 1;
        }
    }

    const auto invert = CurrentValue(store, u"Invert");
    if (!invert) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Invert value");
        return false;
    }
    window.RIF = 3;
    // Inversion applies to bilevel only, although a missing Invert value fails for every depth.
    if (*invert == u"On" && state.bilevel) window.RIF |= 0x80;

    if (!ReadToneValues(store, state.colour, state.tone)) return false;
    // Both stay zero; the tone just read travels in state to ShapeGammaTables instead.
    window.Brightness = window.Contrast = 0;
    // The defaults 255 and 0 leave the full range when the document has no levels.
    state.whiteLevel = static_cast<BYTE>(RangeValue(store, u"WhiteLevel", 255));
    state.blackLevel = static_cast<BYTE>(RangeValue(store, u"BlackLevel", 0));

    struct Level {
        const char16_t* setting;
        const char16_t* missing;
    };
    const Level exposures[] = {
        {u"Exposure/Red", u"ConvertXmlToSettings failed to find current Exposure Red value"},
        {u"Exposure/Green", u"ConvertXmlToSettings failed to find current Exposure Green value"},
        {u"Exposure/Blue", u"ConvertXmlToSettings failed to find current Exposure Blue value"},
    };
    // The three values are collected first, so the window's exposure fields change only when all
    // of them are present.
    std::array<WORD, 3> exposure{};
    for (std::size_t i = 0; i < exposure.size(); ++i) {
        const int value = RangeValue(store, exposures[i].setting);
        if (value < 0) {
            Q480_LOG_ERROR(exposures[i].missing);
            return false;
        }
        exposure[i] = static_cast<WORD>(value);
    }
    window.RExposure = exposure[0];
    window.GExposure = exposure[1];
    window.BExposure = exposure[2];
    const int highlight = RangeValue(store, u"Highlight");
    if (highlight < 0) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Highlight value");
        return false;
    }
    const int shadow = RangeValue(store, u"Shadow");
    if (shadow < 0) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Shadow value");
        return false;
    }
    window.Highlight = static_cast<BYTE>(highlight);
    window.Shadow = static_cast<BYTE>(shadow);

    // Gray and colour keep this middle value; only a bilevel stream must have a Threshold setting.
    window.Threshold = 128;
    if (state.bilevel) {
        const int threshold = RangeValue(store, u"Threshold");
        if (threshold < 0) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Threshold value");
            return false;
        }
        // Zero is raised to 1, while other values are cut to a byte.
        window.Threshold = threshold == 0 ? 1 : static_cast<BYTE>(threshold);
    }

    const auto dropout = CurrentValue(store, u"Filters");
    if (!dropout) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Filter value");
        return false;
    }
    window.ADF = state.flatbed ? 0x40 : 0xC0;
    // Colour uses 0x20 and ignores the dropout choice, but the Filters value must still exist. The
    // assignment above sets the source bits first.
    window.ADF |= state.colour ? 0x20 : ColorDropoutBits(*dropout);
    return true;
}

// Bytes per line and lines of the window, and the gamma tables shaped by the tone.
void CScannerSettings_Eng::ConvertPixelsAndLines(EngineWindow& window, const SourceState& state,
                                                ImageSourceTables& tables)
{
    const EngineInq inquiry = m_pDeviceData->inquiry.Get();
    const bool compressed = window.CompressType != 0;
    // The row granule in pixels depends on the depth reported by the inquiry.
    BYTE bound = state.colour ? inquiry.ColorPixelBound : state.gray ? inquiry.GrayPixelBound : inquiry.LineartPixelBound;
    // Without the new command set, compressed rows use 8 pixels whatever the inquiry reports.
    if (compressed && !m_CoreInputs.newCommandSet) bound = 8;

    // A duplex count covers both sides. The alignment table holds duplex at 0 and 2 and single
    // side at 1 and 3, with the compressed entries last. For lineBase 3300000, duplex and align
    // 16, 6600 lines become 6624.
    const unsigned long long lines = AlignLines(
        static_cast<unsigned long long>(state.lineBase) * (state.duplex ? 2 : 1) / 1000, state.duplex,
        state.duplex ? m_aulLineAlign[compressed ? 2 : 0] : m_aulLineAlign[compressed ? 3 : 1]);
    const unsigned long long pixels = RoundUpToBound(static_cast<unsigned long long>(state.pixelBase) / 1000, bound);
    // The older command set gets a width that matches the rounded pixels: 2560 pixels at 300 dpi
    // give 10240.
    if (!m_CoreInputs.newCommandSet) window.Width = static_cast<DWORD>(pixels * 1200 / window.XRes);

    // Three bytes, one byte or one bit per pixel: 2560 pixels take 7680, 2560 or 320 bytes.
    const unsigned long long bytes = state.colour ? pixels * 3 : state.gray ? pixels : (pixels + 7) / 8;
    SetBytesPerLine(window, bytes);
    SetLineCount(window, lines);
    window.BackgroundLines = 0;
    // Recomputed from the aligned count and halved for duplex, so it describes one side: 6624
    // lines at 300 dpi give 13248.
    window.Length = static_cast<DWORD>(lines * 1200 / window.YRes / (state.duplex ? 2 : 1));

    // Changes the tables that LoadSourceTables filled, in place, once levels and tone are known.
    ShapeGammaTables(tables.gamma.data(), state.colour, HasLongGammaTables(), state.whiteLevel, state.blackLevel,
                     state.tone);
}

// Runs for bilevel streams only. Threshold keeps the zeros set by ConvertStream; the dithering
// methods set ImageComp to 1 and pick a halftone number. A missing or unknown method fails the
// source.
bool CScannerSettings_Eng::ConvertBilevelReduction(MSXML6StoreBSTR& store, EngineWindow& window)
{
    const auto reduction = CurrentValue(store, u"BitDepthReductions");
    if (!reduction) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Bitdepth reduction value");
        return false;
    }
    if (*reduction == u"Threshold") return true;
    static constexpr std::pair<const char16_t*, WORD> kDithered[] = {
        {u"ErrorDiffusion", 0}, {u"Halftone", 1}, {u"Bayer", 2}};
    for (const auto& [name, halftone] : kDithered) {
        if (*reduction == name) {
            window.ImageComp = 1;
            window.HalftoneNum = halftone;
            return true;
        }
    }
    Q480_LOG_ERROR(u"ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
    return false;
}

// Returns a pointer into m_Windows, not a copy, so the caller sees later conversions and can
// change the record. The second document source wins when both flags are set.
EngineWindow* CScannerSettings_Eng::GetWindowDescription()
{
    CFuncTraceHolder trace(*this, u"GetWindowDescription");
    if (m_bSecondDocSourceActive) return &m_Windows[kSecondDocWindow];
    if (m_bSecondImageSource) return &m_Windows[kSecondWindow];
    return &m_Windows[kMainWindow];
}

// Any output pointer may be null and is then skipped. The second document's tables lie in one
// buffer, red, green and blue in turn, and the pointers handed out stay owned by this object.
void CScannerSettings_Eng::GetStreamGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* size)
{
    if (m_bSecondDocSourceActive) {
        BYTE* gamma = m_SecondDocGamma.gamma.data();
        if (red) *red = gamma;
        if (green) *green = gamma + kGammaTableBytes;
        if (blue) *blue = gamma + 2 * kGammaTableBytes;
    } else {
        GetGammaTable(red, green, blue, size);
    }
    // Written last for both branches, so it replaces any size that GetGammaTable stored.
    if (size) *size = HasLongGammaTables() ? 512 : 256;
}

// Only the second document source is answered here; the base class decides all other cases.
std::u16string CScannerSettings_Eng::GetActiveDocumentSourceID()
{
    if (m_bSecondDocSourceActive) return m_strSecondDocSourceID;
    return CZNRScannerSettingsBase::GetActiveDocumentSourceID();
}
