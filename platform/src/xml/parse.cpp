// Parsing texts and files into documents the way MSXML 6 presents them.
#include <libxml/parser.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libxml_call.h"
#include "platform/text.h"
#include "tree_walk.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

// No XML_PARSE_NOENT (entities stay references), no DTD loading or validation, no network;
// XML_PARSE_HUGE stays off so libxml2's size and depth limits hold.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
// Attributes one element may carry: far more than any document of the system has (a handful),
// and few enough that the parser's check for repeated names (a comparison with each earlier
// attribute) stays cheap. A text with an element of more is refused before it is parsed.
constexpr std::size_t kMaxAttributesPerElement = 64;

struct ParserDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct DocumentTypeRefusal {
    bool refused = false;
    long line = 0;
};

void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* refusal = static_cast<DocumentTypeRefusal*>(parser->_private);
    refusal->refused = true;
    refusal->line = parser->input ? parser->input->line : 0;
    xmlStopParser(parser);
}

// MSXML drops whitespace-only text on load unless xml:space="preserve" holds for it. Returns the
// deepest element level met (libxml2's own depth limit lets one level more through than ours).
int DropWhitespaceText(xmlDocPtr document)
{
    std::vector<xmlNode*> blanks;
    int deepest = 0;
    VisitSubtree(reinterpret_cast<xmlNode*>(document), Attributes::Skip, [&](xmlNode* node, int depth) {
        if (node->type == XML_ELEMENT_NODE) deepest = std::max(deepest, depth);
        if (node->type == XML_TEXT_NODE && xmlIsBlankNode(node) && xmlNodeGetSpacePreserve(node->parent) != 1)
            blanks.push_back(node);
        return true;
    });
    for (xmlNode* node : blanks) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    return deepest;
}

// The characters of an XML declaration at the start of the bytes (which may carry a byte-order mark
// and be 8-bit or UTF-16 of either order), between "<?xml" and "?>". A declaration holds ASCII only.
std::optional<std::string> DeclarationContent(std::string_view bytes)
{
    auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    std::size_t offset = 0, width = 1, lowByte = 0;
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        offset = 3;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        offset = 2, width = 2;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        offset = 2, width = 2, lowByte = 1;
    } else if (byte(0) == '<' && byte(1) == 0 && byte(2) == '?' && byte(3) == 0) {
        width = 2;
    } else if (byte(0) == 0 && byte(1) == '<' && byte(2) == 0 && byte(3) == '?') {
        width = 2, lowByte = 1;
    }
    auto character = [&](std::size_t index) -> char {
        std::size_t at = offset + index * width;
        if (width == 2 && byte(at + 1 - lowByte) != 0) return '\0';
        return static_cast<char>(byte(at + lowByte));
    };
    constexpr std::string_view kOpening = "<?xml";
    for (std::size_t i = 0; i < kOpening.size(); ++i)
        if (character(i) != kOpening[i]) return std::nullopt;
    char blank = character(kOpening.size());
    if (blank != ' ' && blank != '\t' && blank != '\r' && blank != '\n') return std::nullopt;
    constexpr std::size_t kLongestDeclaration = 1024;
    std::string content;
    for (std::size_t i = kOpening.size() + 1; i < kLongestDeclaration; ++i) {
        char c = character(i);
        if (c == '\0') return std::nullopt;
        if (c == '?' && character(i + 1) == '>') break;
        content += c;
    }
    while (!content.empty() && (content.back() == ' ' || content.back() == '\t' || content.back() == '\r' ||
                                content.back() == '\n'))
        content.pop_back();
    std::size_t first = content.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : content.substr(first);
}

// MSXML keeps the declaration as the document's first child, a processing instruction "xml".
bool InsertDeclarationNode(xmlDocPtr document, const std::string& content)
{
    xmlNode* declaration = xmlNewDocPI(document, BAD_CAST "xml", BAD_CAST content.c_str());
    if (!declaration) return false;
    auto* top = reinterpret_cast<xmlNode*>(document);
    declaration->parent = top;
    declaration->next = top->children;
    if (top->children)
        top->children->prev = declaration;
    else
        top->last = declaration;
    top->children = declaration;
    return true;
}

bool HasSurrogates(std::u16string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}

// Reads a text's code units, 8 or 16 bits wide in either byte order: enough to find its markup
// characters, which are ASCII in every encoding a document may have.
class CodeUnits {
public:
    CodeUnits(std::string_view bytes, const char* forcedEncoding) : bytes_(bytes)
    {
        const std::string_view encoding = forcedEncoding ? forcedEncoding : "";
        const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
        if (encoding == "UTF-16LE" || (encoding.empty() && ((byte(0) == 0xFF && byte(1) == 0xFE) ||
                                                            (byte(0) == '<' && byte(1) == 0))))
            width_ = 2;
        else if (encoding == "UTF-16BE" || (encoding.empty() && ((byte(0) == 0xFE && byte(1) == 0xFF) ||
                                                                 (byte(0) == 0 && byte(1) == '<'))))
            width_ = 2, bigEndian_ = true;
    }
    std::size_t size() const { return bytes_.size() / width_; }
    unsigned operator[](std::size_t i) const
    {
        const auto at = [&](std::size_t b) { return static_cast<unsigned char>(bytes_[b]); };
        if (width_ == 1)
            return at(i);
        return bigEndian_ ? at(2 * i) << 8 | at(2 * i + 1) : at(2 * i + 1) << 8 | at(2 * i);
    }
    bool StartsWith(std::size_t at, std::string_view text) const
    {
        if (at + text.size() > size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((*this)[at + i] != static_cast<unsigned char>(text[i]))
                return false;
        }
        return true;
    }
    // The index just past the next `end` from `from` on (or the end of the text).
    std::size_t Past(std::size_t from, std::string_view end) const
    {
        for (std::size_t i = from; i < size(); ++i) {
            if (StartsWith(i, end))
                return i + end.size();
        }
        return size();
    }

private:
    std::string_view bytes_;
    std::size_t width_ = 1;
    bool bigEndian_ = false;
};

// Whether an element's start tag carries more than kMaxAttributesPerElement attributes: each
// '=' outside quotes in a start tag begins one; comments, CDATA sections, processing
// instructions and declarations are stepped over. One pass, so a refusal costs no more than
// reading the text.
bool HasTooManyAttributes(const CodeUnits& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
        } else if (text.StartsWith(i, "<!--")) {
            i = text.Past(i + 4, "-->");
        } else if (text.StartsWith(i, "<![CDATA[")) {
            i = text.Past(i + 9, "]]>");
        } else if (text.StartsWith(i, "<?")) {
            i = text.Past(i + 2, "?>");
        } else if (text.StartsWith(i, "<!") || text.StartsWith(i, "</")) {
            i = text.Past(i + 2, ">");
        } else {
            std::size_t attributes = 0;
            unsigned quote = 0;
            for (++i; i < text.size() && (quote || text[i] != '>'); ++i) {
                if (quote) {
                    quote = text[i] == quote ? 0 : quote;
                } else if (text[i] == '"' || text[i] == '\'') {
                    quote = text[i];
                } else if (text[i] == '=' && ++attributes > kMaxAttributesPerElement) {
                    return true;
                }
            }
        }
    }
    return false;
}

// ParseDocument of bytes within the size limit.
xmlDocPtr ParseWithinLimit(std::string_view bytes, const char* forcedEncoding, bool prohibitDtd, ParseError& error)
{
    LibxmlCall call;
    error = ParseError();
    if (HasTooManyAttributes(CodeUnits(bytes, forcedEncoding))) {
        call.Fail(0, "An element carries more attributes than any document has.");
        error = call.Error("");
        error.line = std::max(error.line, 1L);
        return nullptr;
    }
    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
        error = call.Error("Out of memory.");
        return nullptr;
    }
    DocumentTypeRefusal refusal;
    if (prohibitDtd) {
        parser->_private = &refusal;
        parser->sax->internalSubset = RefuseDocumentType;
    }
    int options = kParseOptions | (forcedEncoding ? XML_PARSE_IGNORE_ENC : 0);
    xmlDocPtr document = xmlCtxtReadMemory(parser.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                           forcedEncoding, options);
    bool parsed = document && parser->wellFormed && parser->nsWellFormed && !refusal.refused;
    std::optional<std::string> declaration;
    if (parsed && DropWhitespaceText(document) > kMaxElementDepth) {
        parsed = false;
        call.Fail(0, "Elements are nested too deeply.");
    }
    if (parsed) {
        declaration = DeclarationContent(bytes);
        parsed = !declaration || InsertDeclarationNode(document, *declaration);
    }
    if (parsed) return document;
    xmlFreeDoc(document);
    if (refusal.refused) {
        error = ParseError{true, refusal.line, u"A document type declaration is not allowed here (DTDs are prohibited)."};
    } else {
        error = call.Error("The document could not be parsed.");
        // An error before any input (an empty text) is on the first line.
        error.line = std::max(error.line, 1L);
    }
    return nullptr;
}

} // namespace

xmlDocPtr ParseDocument(std::string_view bytes, const char* forcedEncoding, bool prohibitDtd, ParseError& error)
{
    if (bytes.size() > kMaxDocumentBytes) {
        LibxmlCall call;
        call.Fail(0, "The document is larger than the largest document that loads.");
        error = call.Error("");
        return nullptr;
    }
    return ParseWithinLimit(bytes, forcedEncoding, prohibitDtd, error);
}

xmlDocPtr ParseText(std::u16string_view text, bool prohibitDtd, ParseError& error)
{
    // libxml2 converts any encoding but UTF-8 character by character before it parses; our conversion copies
    // ASCII straight across. A text with surrogates goes as it is, so that an unpaired one fails as before.
    if (text.size() > kMaxDocumentBytes / sizeof(char16_t) || HasSurrogates(text)) {
        // libxml2 reads the UTF-16 text as it is, in the machine's byte order.
        constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
        std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
        return ParseDocument(bytes, kNativeUtf16, prohibitDtd, error);
    }
    return ParseWithinLimit(ToUtf8(text), "UTF-8", prohibitDtd, error);
}

} // namespace platform::xml
