// The settings request of a scan, built from the supported settings with the document model.
#include "settings_request.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/xml/dom.h"

namespace scan {
namespace {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::NodeList;

struct RequestError {
    std::string message;
};

const char16_t* StreamType(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Lineart: return u"Mono";
    case ColourMode::Gray: return u"Gray";
    case ColourMode::Color: return u"Color";
    }
    return u"Color";
}

Node Select(const Node& from, std::u16string_view path)
{
    Node found;
    from.SelectSingleNode(path, found);
    return found;
}

std::vector<std::u16string> Texts(const Node& from, std::u16string_view path)
{
    std::vector<std::u16string> texts;
    NodeList list;
    if (from.SelectNodes(path, list) != S_OK)
        return texts;
    for (Node node; list.NextNode(node) == S_OK;) {
        std::u16string text;
        node.GetText(text);
        texts.push_back(text);
    }
    return texts;
}

std::string Joined(const std::vector<std::u16string>& texts)
{
    std::string joined;
    for (const auto& text : texts)
        joined += (joined.empty() ? "" : ", ") + platform::ToUtf8(text);
    return joined;
}

// Builds the request tree: elements named as in the supported settings, with the attributes
// that address them.
class RequestBuilder {
public:
    RequestBuilder()
    {
        if (FAILED(Document::Create(document_)))
            throw RequestError{"out of memory"};
    }

    Node Add(const Node& parent, std::u16string_view name)
    {
        Node element;
        Node appended;
        Node into = parent ? parent : document_.AsNode();
        if (FAILED(document_.CreateElement(name, u"", element)) || FAILED(into.AppendChild(element, appended)))
            throw RequestError{"cannot build the settings request"};
        return appended;
    }
    // A copy of an Item's addressing attributes, with IsSet.
    Node AddItem(const Node& parent, const Node& item, bool set)
    {
        Node copy = Add(parent, u"Item");
        for (const char16_t* attribute : {u"Name", u"ID", u"Type"}) {
            std::u16string value;
            if (item.GetAttribute(attribute, value) == S_OK)
                copy.SetAttribute(attribute, value);
        }
        copy.SetAttribute(u"IsSet", set ? u"true" : u"false");
        return copy;
    }
    // container/Enum/Value with the one chosen value.
    void AddChoice(const Node& parent, std::u16string_view container, std::u16string_view value)
    {
        Node chosen = Add(Add(Add(parent, container), u"Enum"), u"Value");
        chosen.SetAttribute(u"IsCurrent", u"true");
        chosen.PutText(value);
    }
    std::u16string Text()
    {
        Node root;
        std::u16string xml;
        document_.GetDocumentElement(root);
        root.GetXml(xml);
        return xml;
    }

private:
    Document document_;
};

std::u16string ChosenResolution(const Node& stream, const ScanOptions& options, int& resolution)
{
    const auto offered = Texts(stream, u"Resolutions/Enum/Value");
    if (offered.empty())
        throw RequestError{"the scanner offers no resolution for this mode"};
    if (options.resolution) {
        const std::u16string wanted = platform::FromUtf8(std::to_string(*options.resolution));
        for (const auto& text : offered)
            if (text == wanted) {
                resolution = *options.resolution;
                return text;
            }
        throw RequestError{"invalid value '" + std::to_string(*options.resolution) +
                           "' for --resolution (the scanner offers " + Joined(offered) + ")"};
    }
    const auto current = Texts(stream, u"Resolutions/Enum/Value[@IsCurrent='true']");
    const std::u16string text = current.empty() ? offered.front() : current.front();
    resolution = platform::ParseIntW(text);
    return text;
}

std::u16string ChosenCompression(const Node& stream, const ScanOptions& options)
{
    const std::u16string wanted = options.format == FileFormat::Jpeg ? u"JPG" : u"None";
    for (const auto& text : Texts(stream, u"Format/Compressions/Enum/Value"))
        if (text == wanted)
            return text;
    throw RequestError{options.format == FileFormat::Jpeg ? "the scanner offers no JPEG in this mode"
                                                          : "the scanner offers no uncompressed images in this mode"};
}

// The scanner encodes JPEG itself while its JPEG transfer is on, whatever the compression says:
// set it to match the format where the stream has the switch.
void AddJpegTransfer(RequestBuilder& request, const Node& formatRequest, const Node& stream, const ScanOptions& options)
{
    const std::u16string wanted = options.format == FileFormat::Jpeg ? u"On" : u"Off";
    for (const auto& text : Texts(stream, u"Format/JPEGTransfer/Enum/Value"))
        if (text == wanted) {
            request.AddChoice(formatRequest, u"JPEGTransfer", text);
            return;
        }
}

// Pages as fed: the side's cropping and straightening off where it offers them off.
void AddAsFed(RequestBuilder& request, const Node& sideRequest, const Node& side)
{
    for (const char16_t* feature : {u"AutoCrop", u"Straighten"})
        for (const auto& text : Texts(side, std::u16string(feature) + u"/Enum/Value"))
            if (text == u"Off") {
                request.AddChoice(sideRequest, feature, text);
                break;
            }
}

// The feeder's choice of a value it offers; a value it does not offer is refused.
void AddFeederChoice(RequestBuilder& request, const Node& feederRequest, const Node& feeder, std::u16string_view setting,
                     std::u16string_view value)
{
    for (const auto& text : Texts(feeder, std::u16string(setting) + u"/Enum/Value"))
        if (text == value) {
            request.AddChoice(feederRequest, setting, text);
            return;
        }
    throw RequestError{"the scanner's feeder offers no " + platform::ToUtf8(setting) + " " + platform::ToUtf8(value)};
}

// Whether the scanner ends each page at its sheet's end: as asked, else the feeder's current
// choice (none counts as on, as the driver reads it).
bool DetectsLength(const Node& feeder, const ScanOptions& options)
{
    if (options.lengthDetection)
        return *options.lengthDetection;
    const auto current = Texts(feeder, u"LengthDetection/Enum/Value[@IsCurrent='true']");
    return current.empty() || current.front() != u"Off";
}

// The longest page the feeder takes (its Limits/Length), when it names one longer than `length`.
std::optional<std::u16string> LongerLimit(const Node& feeder, const std::u16string& length)
{
    const auto limit = Texts(feeder, u"Limits/Length");
    if (limit.empty() || platform::ParseIntW(limit.front()) <= platform::ParseIntW(length))
        return std::nullopt;
    return limit.front();
}

// Pages as fed are the size of the sheet the frame names: its edges as they are, without the
// margins the scanner's overscan ("Auto" by default) would add around them. With length
// detection the window runs as long as the feeder allows, so that each page ends where its sheet
// does, whatever its length (Letter, A4, Legal); without it, the frame's length is the page's.
void AddFrameWithoutOverscan(RequestBuilder& request, const Node& streamRequest, const Node& stream,
                             const Node& feeder, bool detectsLength)
{
    const Node frame = Select(stream, u"Frame");
    if (!frame)
        return;
    Node frameRequest = request.Add(streamRequest, u"Frame");
    for (const char16_t* edge : {u"Top", u"Left", u"Width", u"Length"}) {
        std::u16string value;
        if (const Node current = Select(frame, edge); !current || current.GetText(value) != S_OK)
            continue;
        if (detectsLength && edge == std::u16string_view(u"Length"))
            value = LongerLimit(feeder, value).value_or(value);
        Node edgeRequest = request.Add(frameRequest, edge);
        edgeRequest.PutText(value);
        edgeRequest.SetAttribute(u"OverScan", u"Off");
    }
}

// Bytes of an uncompressed side of the stream's frame (its edges in thousandths of an inch) at
// the resolution: three a pixel in colour, one in grey, which line art is sent as.
std::uint64_t SideBytes(const Node& stream, int resolution, ColourMode mode)
{
    const auto width = Texts(stream, u"Frame/Width");
    const auto length = Texts(stream, u"Frame/Length");
    if (width.empty() || length.empty())
        return 0;
    const auto pixels = [resolution](const std::u16string& thousandths) {
        return static_cast<std::uint64_t>(std::max(0, platform::ParseIntW(thousandths))) *
               static_cast<std::uint64_t>(resolution) / 1000;
    };
    return pixels(width.front()) * pixels(length.front()) * (mode == ColourMode::Color ? 3 : 1);
}

SettingsRequest Build(const std::u16string& supportedSettings, const ScanOptions& options)
{
    Document supported;
    Node root;
    if (FAILED(Document::Create(supported)) || supported.LoadXml(supportedSettings) != S_OK ||
        supported.GetDocumentElement(root) != S_OK)
        throw RequestError{"the scanner's supported settings cannot be read"};
    const Node feeder = Select(root, u"DocumentSources/List/Item[@Name='DocumentSource'][@Type='ADF']");
    if (!feeder)
        throw RequestError{"the scanner offers no document feeder"};
    const Node front = Select(feeder, u"ImageSources/List/Item[@Name='ImageSource'][@Type='Front']");
    const Node back = Select(feeder, u"ImageSources/List/Item[@Name='ImageSource'][@Type='Back']");
    if (!front || (options.duplex && !back))
        throw RequestError{options.duplex ? "the scanner offers no duplex scanning" : "the scanner offers no front side"};

    const std::u16string streamPath =
        u"Streams/List/Item[@Name='Stream'][@Type='" + std::u16string(StreamType(options.mode)) + u"']";
    RequestBuilder request;
    SettingsRequest result;
    Node feederRequest = request.AddItem(
        request.Add(request.Add(request.Add(Node(), root.Name()), u"DocumentSources"), u"List"), feeder, true);
    // One job per sheet: a job feeds its next sheet as a sheet ends, so a job ended by a count
    // or a cancel would take that sheet through the feeder unscanned. A scanner without the mode
    // scans a whole batch as one job; a count needs it.
    const auto modes = Texts(feeder, u"OperatingModes/Enum/Value");
    if (options.sheets || std::find(modes.begin(), modes.end(), u"Single") != modes.end())
        AddFeederChoice(request, feederRequest, feeder, u"OperatingModes", u"Single");
    if (options.lengthDetection)
        AddFeederChoice(request, feederRequest, feeder, u"LengthDetection", *options.lengthDetection ? u"On" : u"Off");
    Node sides = request.Add(request.Add(feederRequest, u"ImageSources"), u"List");
    for (const Node& side : {front, back}) {
        if (!side)
            continue;
        const bool used = side.SameNode(front) || options.duplex;
        Node sideRequest = request.AddItem(sides, side, used);
        if (!used)
            continue;
        AddAsFed(request, sideRequest, side);
        const Node stream = Select(side, streamPath);
        if (!stream)
            throw RequestError{"the scanner offers no " + platform::ToUtf8(StreamType(options.mode)) + " images"};
        Node streamRequest = request.AddItem(request.Add(request.Add(sideRequest, u"Streams"), u"List"), stream, true);
        Node formatRequest = request.Add(streamRequest, u"Format");
        request.AddChoice(formatRequest, u"Compressions", ChosenCompression(stream, options));
        AddJpegTransfer(request, formatRequest, stream, options);
        request.AddChoice(streamRequest, u"Resolutions", ChosenResolution(stream, options, result.resolution));
        AddFrameWithoutOverscan(request, streamRequest, stream, feeder, DetectsLength(feeder, options));
        result.sideBytes = std::max(result.sideBytes, SideBytes(stream, result.resolution, options.mode));
        // The scanner sends line art as grey: the client applies the stream's threshold.
        if (const auto threshold = Texts(stream, u".//ImageQuality/Threshold/Range/Value"); !threshold.empty())
            result.threshold = platform::ParseIntW(threshold.front());
    }
    result.xml = request.Text();
    return result;
}

} // namespace

std::variant<SettingsRequest, SettingsError> BuildSettingsRequest(const std::u16string& supportedSettings,
                                                                  const ScanOptions& options)
{
    try {
        return Build(supportedSettings, options);
    } catch (const RequestError& error) {
        return SettingsError{error.message};
    }
}

} // namespace scan
