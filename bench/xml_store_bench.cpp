// The XML store against libxml2 used directly: load, select and set a value in a document the size of
// the supported-settings document. Compare each Store/Libxml pair for the store's overhead.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "platform/text.h"
#include "support/xml/msxml6_store.h"

namespace {

// A capability tree shaped like the supported settings: sources, image sources, streams, each
// stream with its enumerations, ranges, frame and identity gamma tables.
std::string SettingsDocument()
{
    // Marks the first value of the list as current and default, so the order given matters: in the
    // resolutions below, "300" comes first and becomes the default, though it is not the lowest.
    auto enumeration = [](const std::string& name, std::initializer_list<const char*> values) {
        std::string xml = "<" + name + "><Enum>";
        bool first = true;
        for (const char* value : values) {
            xml += std::string("<Value") + (first ? " IsCurrent=\"true\" IsDefault=\"true\"" : "") + ">" + value +
                   "</Value>";
            first = false;
        }
        return xml + "</Enum></" + name + ">";
    };
    // The attributes go in straight after the element name, so a non-empty string must begin with
    // a space, as the DependsOnValue one does. The value serves as both default and current text,
    // within fixed bounds of 0 to 255.
    auto range = [](const std::string& name, const std::string& attributes, int value) {
        return "<" + name + attributes + "><Range><Value Minimum=\"0\" Maximum=\"255\" Step=\"1\" Default=\"" +
               std::to_string(value) + "\">" + std::to_string(value) + "</Value></Range></" + name + ">";
    };
    std::string gamma;
    for (int i = 0; i < 256; ++i) {
        // Each token is five characters ("0xFF " for 255), six bytes with the terminator. The
        // table comes to 1280 characters and is repeated for three colours in each of six streams,
        // 23,040 in all.
        char token[8];
        std::snprintf(token, sizeof token, "0x%02X ", i);
        gamma += token;
    }
    auto stream = [&](const std::string& id, const std::string& type) {
        std::string xml = "<Item Name=\"Stream\" ID=\"" + id + "\" Type=\"" + type + "\" IsSet=\"true\">";
        xml += "<Format>" + enumeration("Pixels", {"RGB"}) + enumeration("Compressions", {"None", "JPG"}) +
               range("CompressionRatio", "", 80) + enumeration("LineOrders", {"TopDown"}) + "</Format>";
        xml += "<Frame Scope=\"DocumentSource\"><Top Default=\"0\">0</Top><Left Default=\"0\">0</Left>"
               "<Width Default=\"8500\">8500</Width><Length Default=\"11000\">11000</Length></Frame>";
        xml += enumeration("Resolutions", {"300", "100", "150", "200", "400", "500", "600"});
        xml += "<ImageQuality>";
        // The four Brightness elements differ only in this attribute, as do the four Contrast
        // ones, so a path to one of them needs a DependsOnValue predicate.
        for (const char* channel : {"Main", "Red", "Green", "Blue"}) {
            std::string depends = std::string(" DependsOnValue=\"") + channel + "\"";
            xml += range("Brightness", depends, 128) + range("Contrast", depends, 128);
        }
        xml += "<Gamma><EightBit><Red>" + gamma + "</Red><Green>" + gamma + "</Green><Blue>" + gamma +
               "</Blue></EightBit></Gamma>" + enumeration("RGBChannel", {"Main", "Red", "Green", "Blue"}) +
               "</ImageQuality></Item>";
        return xml;
    };
    // The declaration names no encoding, so the same text serves both as UTF-8 and as UTF-16.
    std::string xml = "<?xml version=\"1.0\"?>\r\n<Scanner Name=\"Scanner\">\r\n";
    xml += "<HardwareSettings>" + range("SleepTimeout", "", 15) + range("OffTimeout", "", 0) +
           "<SerialNumber>0000000000000</SerialNumber></HardwareSettings>";
    xml += "<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\">"
           "<ImageSources><List>";
    // The number goes into the stream IDs only; the image source's own ID ends in 1 on both sides.
    // Side 2 gives "Back1" holding Color2, Gray2 and Mono2, which kPath relies on.
    for (int side = 1; side <= 2; ++side) {
        std::string n = std::to_string(side);
        xml += "<Item Name=\"ImageSource\" ID=\"" + std::string(side == 1 ? "Front" : "Back") + "1\">";
        xml += enumeration("AutoCrop", {"On", "Off"}) + range("BlankPageThreshold", "", 20);
        xml += "<Streams><List>" + stream("Color" + n, "Color") + stream("Gray" + n, "Gray") +
               stream("Mono" + n, "Mono") + "</List></Streams></Item>";
    }
    return xml + "</List></ImageSources></Item></List></DocumentSources>\r\n</Scanner>\r\n";
}

const std::string& Utf8Document()
{
    static const std::string document = SettingsDocument();
    return document;
}

// Converted once and kept until the program ends, so pointers taken from it with c_str() stay
// valid across passes.
const std::u16string& Utf16Document()
{
    static const std::u16string document = platform::FromUtf8(Utf8Document());
    return document;
}

// Matches exactly one node: second image source, second stream, third channel, with the text 128.
// Its IDs must stay in step with SettingsDocument.
constexpr const char* kPath =
    "/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/ImageSources/List/Item[@ID=\"Back1\"]/Streams/List/"
    "Item[@ID=\"Gray2\"]/ImageQuality/Brightness[@DependsOnValue=\"Green\"]/Range/Value";

const std::u16string& WidePath()
{
    static const std::u16string path = platform::FromUtf8(kPath);
    return path;
}

// The caller owns the result and frees it with xmlFreeDoc. XML_PARSE_NOBLANKS drops
// whitespace-only text, such as the line break after the Scanner start tag.
xmlDocPtr ParseDirectly()
{
    const std::string& text = Utf8Document();
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOBLANKS);
}

// Returns the first match, or null when there is none. The node belongs to the document, so it
// outlives the result object freed here. Context and expression are set up anew on each call, and
// that cost is part of the timing.
xmlNode* SelectDirectly(xmlDocPtr document)
{
    xmlXPathContext* context = xmlXPathNewContext(document);
    context->node = xmlDocGetRootElement(document);
    xmlXPathObject* result = xmlXPathEvalExpression(BAD_CAST kPath, context);
    xmlNode* node = result && result->nodesetval && result->nodesetval->nodeNr > 0 ? result->nodesetval->nodeTab[0]
                                                                                      : nullptr;
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return node;
}

// The node must not be null.
void SetDirectly(xmlDocPtr document, xmlNode* node, const char* text)
{
    // Unlinking moves node->children on to the next sibling, which is what ends the loop;
    // xmlFreeNode alone would leave it pointing at freed memory.
    while (xmlNode* child = node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    // The new text node is handed to the parent and is freed with the document.
    xmlAddChild(node, xmlNewDocText(document, BAD_CAST text));
}

void Store_Load(benchmark::State& state)
{
    MSXML6StoreSTL store;
    for (auto _ : state) benchmark::DoNotOptimize(store.LoadXML(Utf16Document().c_str()));
    // Counts the UTF-8 size even though the store is given UTF-16, so the rate compares directly
    // with Libxml_Load.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Document().size()));
}

void Libxml_Load(benchmark::State& state)
{
    // Freeing the tree is timed along with the parse.
    for (auto _ : state) xmlFreeDoc(ParseDirectly());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Utf8Document().size()));
}

void Store_Select(benchmark::State& state)
{
    MSXML6StoreSTL store;
    store.LoadXML(Utf16Document().c_str());
    // The document is loaded before the loop, so only the selection is timed.
    for (auto _ : state) benchmark::DoNotOptimize(store.SelectNode(WidePath().c_str()));
}

void Libxml_Select(benchmark::State& state)
{
    xmlDocPtr document = ParseDirectly();
    for (auto _ : state) benchmark::DoNotOptimize(SelectDirectly(document));
    xmlFreeDoc(document);
}

void Store_SetValue(benchmark::State& state)
{
    MSXML6StoreSTL store;
    store.LoadXML(Utf16Document().c_str());
    store.SelectNode(u"/Scanner");
    for (auto _ : state) benchmark::DoNotOptimize(store.SetValue(WidePath().c_str(), u"42"));
}

void Libxml_SetValue(benchmark::State& state)
{
    xmlDocPtr document = ParseDirectly();
    // Looks the node up afresh on each pass, because the store's SetValue is given a path too.
    // From the second pass on, "42" replaces "42", so the tree does not grow.
    for (auto _ : state) SetDirectly(document, SelectDirectly(document), "42");
    xmlFreeDoc(document);
}

// The three steps together, as a caller of the store does them once per request.
void Store_LoadSelectSet(benchmark::State& state)
{
    for (auto _ : state) {
        // A new store for each pass, so its construction and destruction are timed too, unlike in
        // Store_Load.
        MSXML6StoreSTL store;
        store.LoadXML(Utf16Document().c_str());
        store.SelectNode(WidePath().c_str());
        // SetText takes no path, so SelectNode has to come first.
        benchmark::DoNotOptimize(store.SetText(u"42"));
    }
}

void Libxml_LoadSelectSet(benchmark::State& state)
{
    for (auto _ : state) {
        xmlDocPtr document = ParseDirectly();
        SetDirectly(document, SelectDirectly(document), "42");
        xmlFreeDoc(document);
    }
}

// Registered in pairs, so each store figure is reported just above its libxml2 counterpart.
BENCHMARK(Store_Load);
BENCHMARK(Libxml_Load);
BENCHMARK(Store_Select);
BENCHMARK(Libxml_Select);
BENCHMARK(Store_SetValue);
BENCHMARK(Libxml_SetValue);
BENCHMARK(Store_LoadSelectSet);
BENCHMARK(Libxml_LoadSelectSet);

} // namespace
