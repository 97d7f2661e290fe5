// The "Operation" document of one Read: every chunk's Result in the order read, kept as the
// text the document model writes for it, and the fields the descriptors take from each chunk.
//
// A driver writes its Results through the document model, so its text is normally already in
// the model's own plain form: elements without attributes, text of printable ASCII with only
// "&amp;", "&lt;" and "&gt;" as references, no whitespace-only text and no empty element
// written open and closed. Such a text is taken as it stands, its fields read in the same pass,
// since loading and writing it again would give it back unchanged. Any other text goes through
// the document model, which also decides whether it is a document at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MSXML6StoreSTL;

namespace halsvc {

// The texts of one chunk's Result: for each child of Address, Format, ImageDimensions and
// Resolutions the first of its name in document order, as a query such as
// "/Result/Format/Pixels" finds it. Fields are named "Format/Pixels".
class ChunkFields {
public:
    void Clear() { used_ = 0; } // the room of the texts is kept for the next chunk
    // Keeps the text as "group/name" unless that field already has one.
    void Add(std::u16string_view group, std::u16string_view name, std::u16string_view text);
    // Reads the fields of the Result document element of the store; moves the store's cursor.
    void ReadFrom(MSXML6StoreSTL& store);

    const std::u16string* Text(std::u16string_view field) const; // "group/name"
    const std::u16string* Text(std::u16string_view group, std::u16string_view name) const;
    int Int(std::u16string_view field, int defaultValue) const;

    bool operator==(const ChunkFields& other) const;

private:
    struct Field {
        std::u16string name, text;
    };
    const Field* Find(std::u16string_view group, std::u16string_view name) const;

    std::vector<Field> fields_;
    std::size_t used_ = 0;
};

// ScanMode and Side of the document's first Address, as "/Operation/Result/Address" finds it.
struct FirstAddress {
    std::optional<std::u16string> scanMode;
    std::optional<std::u16string> side;
    bool operator==(const FirstAddress&) const = default;
};

class OperationDocument {
public:
    // An empty "Operation" again; the room of the last one is kept.
    void Clear();
    // Appends a chunk's Result text and reads its fields into `fields`; false (nothing appended,
    // the store's document replaced) when the text is no document. `store` is the document
    // model's store for texts not in the plain form.
    bool AppendResult(const char16_t* resultXml, MSXML6StoreSTL& store, ChunkFields& fields);
    // Appends the node the store's cursor is on, as the document model copies it in.
    bool AppendCurrentNode(MSXML6StoreSTL& store);

    // The document's text as the document model writes it.
    std::u16string Text() const;
    const std::optional<FirstAddress>& Address() const { return address_; }

private:
    std::u16string body_; // the Results' texts, one after the other
    std::optional<FirstAddress> address_;
};

} // namespace halsvc
