// The Read's Operation document: the plain-form reading of the driver's Results, and the document
// model for the rest.
#include "operation_document.h"

#include <array>

#include "platform/text.h"
#include "support/xml/msxml6_store.h"

namespace halsvc {
namespace {

// Longer or deeper texts go through the document model, whose limits then apply.
constexpr std::size_t kMaxPlainLength = 64 * 1024;
// Also the size of open_: ReadStartTag refuses a 33rd nested element before it would be written
// past the array.
constexpr std::size_t kMaxPlainDepth = 32;

constexpr std::u16string_view kResult = u"Result";
constexpr std::u16string_view kAddress = u"Address";

bool IsFieldGroup(std::u16string_view name)
{
    return name == kAddress || name == u"Format" || name == u"ImageDimensions" || name == u"Resolutions";
}

bool IsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsNameChar(char16_t c) { return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'; }

// Characters the document model writes as they are in a text.
bool IsPlainTextChar(char16_t c)
{
    // A bare '>' is valid XML but is refused, since the model would write it as "&gt;" and the
    // text would not come back unchanged. A carriage return and non-ASCII characters are refused
    // too.
    return (c >= 0x20 && c <= 0x7E && c != u'<' && c != u'>' && c != u'&') || c == u'\t' || c == u'\n';
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// One pass over a Result text in the plain form: its fields and its first Address. Read()
// is false as soon as the text leaves the form; nothing read is valid then.
class PlainResultReader {
public:
    // Names are kept as views into the text, so it must outlive the reader. The fields are filled
    // while reading, so a Read that fails can leave part of a Result in them.
    PlainResultReader(std::u16string_view text, ChunkFields& fields, bool wantAddress)
        : text_(text), fields_(fields), wantAddress_(wantAddress)
    {
        fields_.Clear();
    }

    bool Read()
    {
        if (text_.empty() || text_.size() > kMaxPlainLength || text_.front() != u'<')
            return false;
        while (at_ < text_.size()) {
            if (rootClosed_)
                return false; // anything after the document element
            const bool endTag = text_.substr(at_, 2) == u"</";
            if (!(text_[at_] != u'<' ? ReadText() : endTag ? ReadEndTag() : ReadStartTag()))
                return false;
        }
        return rootClosed_;
    }

    std::optional<FirstAddress> address; // when wanted and this Result has one

private:
    struct OpenElement {
        std::u16string_view name;
        std::size_t contentStart;
    };

    std::u16string_view ReadName()
    {
        const std::size_t start = at_;
        if (at_ < text_.size() && IsNameStart(text_[at_]))
            for (++at_; at_ < text_.size() && IsNameChar(text_[at_]);)
                ++at_;
        return text_.substr(start, at_ - start);
    }

    bool ReadStartTag()
    {
        ++at_;
        const std::u16string_view name = ReadName();
        // Declarations, comments and CDATA sections also begin with '<', but no name follows it,
        // so they leave the plain form here.
        if (name.empty() || depth_ == kMaxPlainDepth)
            return false;
        const bool selfClosed = text_.substr(at_, 2) == u"/>";
        if (!selfClosed && text_.substr(at_, 1) != u">")
            return false; // attributes, spaces or a broken tag
        at_ += selfClosed ? 2 : 1;
        open_[depth_++] = {name, at_};
        ElementStarted();
        // Both events run for a self-closed element, so "<Pixels/>" in a field group still gives a
        // field, with an empty text.
        if (selfClosed)
            ElementEnded();
        return true;
    }

    bool ReadEndTag()
    {
        at_ += 2;
        const std::u16string_view name = ReadName();
        if (depth_ == 0 || name != open_[depth_ - 1].name || text_.substr(at_, 1) != u">")
            return false;
        // In "<X></X>" the content starts at 3 and at_ is 6 after the closing name; 6 - 2 - 1 = 3,
        // so nothing lies between the tags.
        if (open_[depth_ - 1].contentStart == at_ - 2 - name.size())
            return false; // "<X></X>": the model writes "<X/>"
        ++at_;
        ElementEnded();
        return true;
    }

    bool ReadText()
    {
        if (depth_ == 0)
            return false;
        bool blank = true;
        while (at_ < text_.size() && text_[at_] != u'<') {
            const char16_t c = text_[at_];
            if (c == u'&') {
                const char16_t* entities[] = {u"&amp;", u"&lt;", u"&gt;"};
                const char16_t meanings[] = {u'&', u'<', u'>'};
                std::size_t which = 0;
                while (which < 3 && !text_.substr(at_).starts_with(entities[which]))
                    ++which;
                // Any other reference, numeric ones included, sends the whole text to the document
                // model.
                if (which == 3)
                    return false;
                if (fieldName_)
                    fieldText_ += meanings[which];
                at_ += std::char_traits<char16_t>::length(entities[which]);
                blank = false;
                continue;
            }
            if (!IsPlainTextChar(c))
                return false;
            blank = blank && IsBlank(c);
            // The field stays open until its own end tag, so text of elements nested in it is
            // added as well: "1<b>2</b>" gives "12".
            if (fieldName_)
                fieldText_ += c;
            ++at_;
        }
        return !blank; // whitespace-only text is dropped when loaded
    }

    // Depth 1 is the document element, 2 a group of a Result, 3 a field.
    void ElementStarted()
    {
        const std::size_t depth = depth_;
        const std::u16string_view name = open_[depth_ - 1].name;
        // A plain document with another root is still accepted by Read, but gives no fields and no
        // address.
        if (depth == 1)
            isResult_ = name == kResult;
        else if (depth == 2 && isResult_) {
            group_ = IsFieldGroup(name) ? name : std::u16string_view();
            readingAddress_ = name == kAddress && wantAddress_ && !address;
            // Made at the start tag, so an Address without ScanMode or Side still counts as the
            // first and keeps a later one from being taken.
            if (readingAddress_)
                address.emplace();
        } else if (depth == 3 && (!group_.empty() || readingAddress_)) {
            fieldName_ = name;
            fieldText_.clear();
        }
    }

    // Runs while the element is still on the stack, so depth_ is its own depth. In
    // "<Result><Format><Pixels>8</Pixels></Format></Result>" the end of Pixels comes at depth 3
    // and stores "8" as "Format/Pixels", the end of Format at depth 2 closes the group, and the
    // end of Result brings depth_ to 0, which sets rootClosed_.
    void ElementEnded()
    {
        const std::size_t depth = depth_;
        if (depth == 3 && fieldName_) {
            if (!group_.empty())
                fields_.Add(group_, *fieldName_, fieldText_);
            if (readingAddress_) {
                if (*fieldName_ == u"ScanMode" && !address->scanMode)
                    address->scanMode = fieldText_;
                else if (*fieldName_ == u"Side" && !address->side)
                    address->side = fieldText_;
            }
            fieldName_.reset();
        } else if (depth == 2) {
            group_ = {};
            readingAddress_ = false;
        }
        rootClosed_ = --depth_ == 0;
    }

    std::u16string_view text_;
    ChunkFields& fields_;
    const bool wantAddress_;
    std::size_t at_ = 0;
    std::array<OpenElement, kMaxPlainDepth> open_;
    std::size_t depth_ = 0;
    bool rootClosed_ = false;
    bool isResult_ = false;
    std::u16string_view group_;  // the field group being read, if any
    bool readingAddress_ = false; // the Result's first Address, wanted by the document
    std::optional<std::u16string_view> fieldName_;
    std::u16string fieldText_;
};

} // namespace

void ChunkFields::Add(std::u16string_view group, std::u16string_view name, std::u16string_view text)
{
    if (Find(group, name))
        return;
    // Entries from used_ on are left over from earlier chunks. They are written over to reuse
    // their strings and must not be read as fields.
    if (used_ == fields_.size())
        fields_.emplace_back();
    Field& field = fields_[used_++];
    field.name.assign(group).append(1, u'/').append(name);
    field.text.assign(text);
}

const ChunkFields::Field* ChunkFields::Find(std::u16string_view group, std::u16string_view name) const
{
    for (std::size_t i = 0; i < used_; ++i) {
        const std::u16string_view field = fields_[i].name;
        // The lengths are compared first: "Format/Pixels" must have 6 + 1 + 6 = 13 characters.
        // This also keeps the index of the slash, 6 here, inside the name.
        if (field.size() == group.size() + 1 + name.size() && field.ends_with(name) && field.starts_with(group) &&
            field[group.size()] == u'/')
            return &fields_[i];
    }
    return nullptr;
}

bool ChunkFields::operator==(const ChunkFields& other) const
{
    if (used_ != other.used_)
        return false;
    // Compared in the order added, and only up to used_: the same fields in another order are
    // unequal, while leftovers of earlier chunks play no part.
    for (std::size_t i = 0; i < used_; ++i)
        if (fields_[i].name != other.fields_[i].name || fields_[i].text != other.fields_[i].text)
            return false;
    return true;
}

void ChunkFields::ReadFrom(MSXML6StoreSTL& store)
{
    Clear();
    std::u16string name;
    bool found = false;
    // Starts at the node SelectRoot gives and moves along its siblings until one is named
    // "Result", so nodes before it are passed over.
    if (store.SelectRoot())
        do {
            found = store.GetNodeName(name) && name == kResult;
        } while (!found && store.MoveToNextSibling());
    if (!found || !store.MoveToFirstChild())
        return;
    std::u16string group, text;
    do {
        // In a do-while, continue goes to the loop's condition, so a skipped child still moves the
        // cursor to its next sibling. The move into the group comes last in the test, so the
        // cursor goes down only for a field group.
        if (!store.GetNodeName(group) || !IsFieldGroup(group) || !store.MoveToFirstChild())
            continue;
        do {
            // Names that begin with '#', such as "#text", are the DOM's names for nodes that are
            // not elements. A name already found is skipped, so the first one in document order
            // stays.
            if (store.GetNodeName(name) && !name.empty() && name.front() != u'#' && !Find(group, name) &&
                store.GetText(text))
                Add(group, name, text);
        } while (store.MoveToNextSibling());
        // Undoes the move into the group; without it the outer loop would go on from the group's
        // last child.
        store.MoveToParent();
    } while (store.MoveToNextSibling());
}

const std::u16string* ChunkFields::Text(std::u16string_view field) const
{
    // "Format/Pixels" is split at index 6 into "Format" and "Pixels"; a field name without a slash
    // finds nothing.
    const std::size_t slash = field.find(u'/');
    return slash == std::u16string_view::npos ? nullptr : Text(field.substr(0, slash), field.substr(slash + 1));
}

const std::u16string* ChunkFields::Text(std::u16string_view group, std::u16string_view name) const
{
    const Field* found = Find(group, name);
    return found ? &found->text : nullptr;
}

int ChunkFields::Int(std::u16string_view field, int defaultValue) const
{
    const std::u16string* text = Text(field);
    // The default stands only for a missing field. One that is present goes to ParseIntW whatever
    // its text, even an empty one.
    return text ? platform::ParseIntW(*text) : defaultValue;
}

void OperationDocument::Clear()
{
    body_.clear();
    address_.reset();
}

bool OperationDocument::AppendResult(const char16_t* resultXml, MSXML6StoreSTL& store, ChunkFields& fields)
{
    if (!resultXml)
        return false;
    // An Address is looked for only until one Result has given it; after that the reader collects
    // fields alone.
    PlainResultReader plain(resultXml, fields, !address_);
    if (plain.Read()) {
        body_ += resultXml;
        // Taken over only after the whole text was read, so a text that leaves the form halfway
        // cannot set the address.
        if (plain.address)
            address_ = std::move(plain.address);
        return true;
    }
    if (!store.LoadXML(resultXml) || !store.SelectRoot() || !AppendCurrentNode(store))
        return false;
    // AppendCurrentNode may have moved the cursor, but ReadFrom selects the root again. It also
    // clears what the plain reader left in the fields.
    fields.ReadFrom(store);
    return true;
}

bool OperationDocument::AppendCurrentNode(MSXML6StoreSTL& store)
{
    // Written as a copy inside an "Operation" document: how a node is written depends on its
    // document (a loaded one knows its encoding, a made one writes references for non-ASCII).
    MSXML6StoreSTL operation;
    std::u16string xml;
    if (!operation.Initialize() || !operation.AddElement(u"Operation") || !operation.SelectNode(u"/Operation") ||
        !operation.AppendNodeCopy(&store) || !operation.GetNodeXML(xml))
        return false;
    // Appended only once every step of the copy has succeeded, so a failure leaves the body as it
    // was.
    body_ += xml;
    // Only a Result element counts for the first Address; its text starts with its tag.
    const bool resultElement = xml.starts_with(u"<Result") && xml.size() > kResult.size() + 1 &&
                               std::u16string_view(u" >/").find(xml[kResult.size() + 1]) != std::u16string_view::npos;
    // The character after "<Result", at index 7, must be a space, '>' or '/', which keeps out
    // longer names such as "Results".
    if (!address_ && resultElement && store.SelectNode(u"/Result/Address")) {
        FirstAddress address;
        std::u16string text;
        if (store.GetValue(u"ScanMode", text))
            address.scanMode = text;
        if (store.GetValue(u"Side", text))
            address.side = text;
        // Set even when both values are missing, as in the plain reader, so either path settles on
        // the same first Address.
        address_ = std::move(address);
    }
    return true;
}

std::u16string OperationDocument::Text() const
{
    // An empty body gives the self-closed form, because the model does not write an empty element
    // as an open and a close tag.
    return body_.empty() ? std::u16string(u"<Operation/>") : u"<Operation>" + body_ + u"</Operation>";
}

} // namespace halsvc
