// Fuzzes loading a document into the XML store and working on it: selections, moves, reads and edits.
//
// Input: a mode byte, then the document text (UTF-8), then commands, each introduced by '\x01': the
// command's first character picks the operation and the rest is its argument (an XPath or a name).
// Mode bit 0 loads the text from a file (document types allowed) instead of as a text.
// Two commands check results against slower equivalents and abort on a difference: 'S' selects its
// argument as written and as a parenthesised expression (which is always evaluated, never walked
// for); 'L' compares a copy of the document, and the document reloaded in place, with loading its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_identity.h"
#include "platform/text.h"
#include "support/xml/msxml6_store.h"

namespace {

constexpr std::size_t kMaxCommands = 64;

std::vector<std::string_view> Split(std::string_view input)
{
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t next = input.find('\x01');
        parts.push_back(input.substr(0, next));
        if (next == std::string_view::npos || parts.size() > kMaxCommands) return parts;
        input.remove_prefix(next + 1);
    }
}

bool Load(MSXML6StoreSTL& store, bool fromFile, std::string_view text)
{
    if (!fromFile) return store.LoadXML(platform::FromUtf8(text).c_str());
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("xml_store_fuzz_" + std::to_string(GetCurrentProcessId()) + ".xml");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    std::string windowsPath = "Z:" + file.string();
    return store.LoadFile(platform::FromUtf8(windowsPath).c_str());
}

// The nodes the cursor's selection of path gives (at most a few), the cursor put back afterwards.
std::vector<platform::xml::Node> Selected(MSXML6StoreSTL& store, const XmlStoreContext& cursor, const std::u16string& path)
{
    constexpr std::size_t kMaxCompared = 16;
    std::vector<platform::xml::Node> nodes;
    if (store.SelectNode(path.c_str())) {
        do {
            nodes.push_back(store.SaveContext()->node);
        } while (nodes.size() < kMaxCompared && store.MoveToNextSelected());
    }
    store.RestoreContext(&cursor);
    return nodes;
}

void CheckSelection(MSXML6StoreSTL& store, const std::u16string& path)
{
    // Parentheses could make a text that is no expression into one, the store reads a path up to its
    // first NUL, and ".." only moves the cursor.
    if (path.find_first_of(std::u16string_view(u"()\0", 3)) != std::u16string::npos || path == u"..") return;
    std::unique_ptr<XmlStoreContext> cursor = store.SaveContext();
    if (!cursor) return;
    std::vector<platform::xml::Node> walked = Selected(store, *cursor, path);
    std::vector<platform::xml::Node> evaluated = Selected(store, *cursor, u"(" + path + u")");
    if (walked.size() != evaluated.size()) std::abort();
    for (std::size_t i = 0; i < walked.size(); ++i)
        if (!walked[i].SameNode(evaluated[i])) std::abort();
}

// The tree below node as text: types, names, text and attribute values, so that trees that write the
// same XML (adjacent text nodes, an attribute without a text node) still differ.
void Dump(const platform::xml::Node& node, std::u16string& out)
{
    std::u16string text;
    node.GetText(text);
    out += u"(" + std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(node.Type()))) + node.Name() + u"|" +
           text;
    platform::xml::NodeList attributes;
    if (node.IsElement() && node.SelectNodes(u"@*", attributes) == S_OK) {
        for (platform::xml::Node attribute; attributes.NextNode(attribute) == S_OK;) {
            platform::xml::Node value;
            out += u"@";
            if (attribute.GetFirstChild(value) == S_OK) Dump(value, out);
        }
    }
    platform::xml::Node child;
    for (HRESULT more = node.GetFirstChild(child); more == S_OK;) {
        Dump(child, out);
        platform::xml::Node next;
        more = child.GetNextSibling(next);
        child = next;
    }
    out += u")";
}

std::u16string TreeOf(MSXML6StoreSTL& store)
{
    std::u16string out;
    if (!store.SelectRoot()) return out;
    platform::xml::Node document;
    store.SaveContext()->node.GetParent(document);
    Dump(document, out);
    return out;
}

void CheckCopies(MSXML6StoreSTL& store)
{
    std::u16string text;
    if (!store.GetXML(text)) return;
    MSXML6StoreSTL loaded, copied;
    bool loads = loaded.LoadXML(text.c_str());
    std::u16string expected = loads ? TreeOf(loaded) : std::u16string();
    if (copied.LoadCopyOf(store) != loads || (loads && TreeOf(copied) != expected)) std::abort();
    if (store.Reload() != loads || (loads && TreeOf(store) != expected)) std::abort();
}

void Run(MSXML6StoreSTL& store, MSXML6StoreSTL& other, char operation, const std::u16string& argument,
         std::vector<std::unique_ptr<XmlStoreContext>>& contexts)
{
    std::u16string out;
    switch (operation) {
    case 's': store.SelectNode(argument.c_str()); break;
    case 'n': store.MoveToNextSelected(); break;
    case 'p': store.MoveToParent(); break;
    case 'c': store.MoveToFirstChild(); break;
    case 'b': store.MoveToNextSibling(); break;
    case 'R': store.SelectRoot(); break;
    case 't': store.SetText(argument.c_str()); break;
    case 'i': store.SetTextInt(static_cast<unsigned>(argument.size()) * 4099u); break;
    case 'v': store.SetValue(argument.c_str(), u"v"); break;
    case 'a': store.SetAttribute(argument.c_str(), u"1"); break;
    case 'r': store.RemoveAttribute(argument.c_str()); break;
    case 'd': store.RemoveNode(); break;
    case 'e': store.AddElement(argument.c_str()); break;
    case 'g': store.GetValue(argument.c_str(), out); break;
    case 'A': store.GetAttributeInt(argument.c_str(), 0); break;
    case 'x': contexts.push_back(store.SaveContext()); break;
    case 'y':
        if (!contexts.empty()) store.RestoreContext(contexts.back().get());
        break;
    case 'o': other.SelectNode(argument.c_str()); break;
    case 'k': store.AppendNodeCopy(&other); break;
    case 'K': store.ReplaceNodeCopy(&other); break;
    case 'X': store.GetNodeXML(out); break;
    case 'S': CheckSelection(store, argument); break;
    case 'L': CheckCopies(store); break;
    default:
        store.GetText(out);
        store.GetTextInt(0);
        store.GetNodeNameLength();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    bool fromFile = (data[0] & 1) != 0;
    std::vector<std::string_view> parts = Split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    MSXML6StoreSTL store;
    MSXML6StoreSTL other;
    if (!Load(store, fromFile, parts[0])) return 0;
    other.LoadXML(platform::FromUtf8(parts[0]).c_str());
    std::vector<std::unique_ptr<XmlStoreContext>> contexts;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        Run(store, other, parts[i][0], platform::FromUtf8(parts[i].substr(1)), contexts);
    }
    std::u16string xml;
    store.GetXML(xml);
    return 0;
}
