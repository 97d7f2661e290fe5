// Definitions of MSXML6StoreTmpl: include only where a concrete store instantiates it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "support/xml/msxml6_store.h"

namespace support::xml_detail {
// A NUL-terminated argument as text; null counts as empty.
inline std::u16string_view Arg(const char16_t* text)
{
    // Building a view from a null pointer would read through it, hence the test. The view only
    // borrows the characters, so it must not outlive the argument.
    return text ? std::u16string_view(text) : std::u16string_view();
}

// Writes value with "%d" in the "C" locale into a buffer of `capacity` characters (at least 12).
inline void WriteIntText(char16_t* buffer, std::size_t capacity, unsigned value)
{
    std::u16string text;
    // The cast turns values above 2147483647 negative: 4294967295 is written as -1.
    platform::FormatWide(text, platform::NumberLocale::Classic, u"%d", static_cast<int>(value));
    // One place is kept for the NUL. The longest text, -2147483648, has 11 characters, so a
    // capacity of 12 cuts nothing; a capacity of 0 would wrap around here.
    std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), length, buffer);
    buffer[length] = u'\0';
}
} // namespace support::xml_detail

template <class T, class C>
void MSXML6StoreTmpl<T, C>::LogParseError(const platform::xml::ParseError& error)
{
    Q480_LOG_ERROR(u"Parse error in line %d: %s\n", static_cast<int>(error.line), error.reason.c_str());
}

// Common path of LoadXML and LoadFile. The old document is given up before the source is parsed,
// so a failed load does not bring it back.
template <class T, class C>
bool MSXML6StoreTmpl<T, C>::LoadReplacing(bool fromFile, const C* source)
{
    this->Close();
    if (!this->Initialize()) return false;
    if (fromFile) {
        // This must be set before the parse. It applies to this one document, as each load starts
        // with a new one from Initialize, so a later LoadXML is not affected.
        document_.SetProhibitDtd(false);
        lastResult_ = document_.Load(support::xml_detail::Arg(source));
    } else {
        lastResult_ = document_.LoadXml(support::xml_detail::Arg(source));
        if (lastResult_ != S_OK) LogParseError(document_.LastParseError());
    }
    // MSXML answers S_FALSE for a source it cannot parse, and SUCCEEDED would accept that, so only
    // S_OK counts as loaded.
    return lastResult_ == S_OK;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::LoadXML(const C* text)
{
    return LoadReplacing(false, text);
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::LoadFile(const C* path)
{
    return LoadReplacing(true, path);
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SaveFile(const C* path)
{
    // The result of the save is not kept: lastResult_ still holds that of the operation before.
    return document_ && SUCCEEDED(document_.Save(support::xml_detail::Arg(path)));
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetXML(T& out)
{
    if (!document_) return false;
    platform::xml::Node element;
    lastResult_ = document_.GetDocumentElement(element);
    // For a document without an element MSXML gives S_FALSE and no node, so S_OK is needed before
    // element is used.
    if (lastResult_ != S_OK) return false;
    // The text is read into a local string and reaches out only after success, which is how out
    // keeps its old content on failure. The other getters work the same way.
    std::u16string xml;
    lastResult_ = element.GetXml(xml);
    if (FAILED(lastResult_)) return false;
    FromText(out, xml);
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetNodeXML(T& out)
{
    if (!current_) return false;
    std::u16string xml;
    lastResult_ = current_.GetXml(xml);
    if (FAILED(lastResult_)) return false;
    FromText(out, xml);
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SelectNode(const C* path)
{
    return this->SelectNodeImpl(path);
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetNodeName(T& out)
{
    // Asking for the name can move the cursor: without a current node, SelectRoot sets one and it
    // stays set. After loading a text that starts with an XML declaration, the answer is "xml" and
    // not the name of the document element.
    if (!current_ && !this->SelectRoot()) return false;
    FromText(out, current_.Name());
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::AddElementNS(const C* name, const C* namespaceUri)
{
    if (!document_) return false;
    platform::xml::Node element;
    lastResult_ = document_.CreateElement(support::xml_detail::Arg(name), support::xml_detail::Arg(namespaceUri),
                                          element);
    if (FAILED(lastResult_)) return false;
    // The document takes only one element, so this fallback serves to create the document element.
    // Later calls find a current node and add below it.
    platform::xml::Node parent = current_ ? current_ : document_.AsNode();
    platform::xml::Node appended;
    lastResult_ = parent.AppendChild(element, appended);
    if (FAILED(lastResult_)) return false;
    // The cursor moves only once both steps have succeeded. Since it moves to the new element,
    // AddElement("a") followed by AddElement("b") puts b inside a; for a sibling, call
    // MoveToParent in between.
    current_ = std::move(appended);
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::AddElement(const C* name)
{
    return AddElementNS(name, u"");
}

// Gate for the attribute methods: an empty result makes them fail before they touch lastResult_.
// It is also called without a current node, so IsElement must answer false for an empty node.
template <class T, class C>
platform::xml::Node MSXML6StoreTmpl<T, C>::CurrentElement() const
{
    return current_.IsElement() ? current_ : platform::xml::Node();
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SetAttribute(const C* name, const C* value)
{
    platform::xml::Node element = CurrentElement();
    if (!element) return false;
    lastResult_ = element.SetAttribute(support::xml_detail::Arg(name), support::xml_detail::Arg(value));
    return lastResult_ == S_OK;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetAttribute(const C* name, T& out)
{
    platform::xml::Node element = CurrentElement();
    if (!element) return false;
    std::u16string value;
    lastResult_ = element.GetAttribute(support::xml_detail::Arg(name), value);
    // MSXML reports a missing attribute with S_FALSE; a SUCCEEDED test would pass it off as an
    // empty value.
    if (lastResult_ != S_OK) return false;
    FromText(out, value);
    return true;
}

// Lends write a temporary text of the value and returns what write returns. The buffer is freed on
// the way out, so write must not keep the pointer.
template <class T, class C>
template <class Write>
bool MSXML6StoreTmpl<T, C>::WithIntText(unsigned value, Write&& write)
{
    C* buffer = nullptr;
    IntToString(buffer, value);
    // Freed also when the write throws (a failed allocation).
    struct FreedAtExit {
        MSXML6StoreTmpl& store;
        C*& text;
        ~FreedAtExit() { store.FreeString(text); }
    } freed{*this, buffer};
    return write(static_cast<const C*>(buffer));
}

template <class T, class C>
int MSXML6StoreTmpl<T, C>::ToInt(const T& text)
{
    // Arg covers a CStr that returns null: ParseIntW then gets an empty text.
    return platform::ParseIntW(support::xml_detail::Arg(CStr(text)));
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SetAttributeInt(const C* name, unsigned value)
{
    return WithIntText(value, [&](const C* text) { return SetAttribute(name, text); });
}

template <class T, class C>
unsigned MSXML6StoreTmpl<T, C>::GetAttributeLength(const C* name)
{
    T value{};
    // The whole value is fetched just to be measured. 0 stands for a missing attribute as well as
    // an empty one; GetAttribute tells them apart.
    return GetAttribute(name, value) ? static_cast<unsigned>(platform::WideLength(CStr(value))) : 0;
}

template <class T, class C>
int MSXML6StoreTmpl<T, C>::GetAttributeInt(const C* name, int defaultValue)
{
    T value{};
    // The default replaces only a failed read. With a default of 5, an attribute holding "abc"
    // yields what ToInt makes of it, not 5.
    return GetAttribute(name, value) ? ToInt(value) : defaultValue;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::RemoveAttribute(const C* name)
{
    platform::xml::Node element = CurrentElement();
    if (!element) return false;
    lastResult_ = element.RemoveAttribute(support::xml_detail::Arg(name));
    return lastResult_ == S_OK;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SetText(const C* text)
{
    if (!current_) return false;
    lastResult_ = current_.PutText(support::xml_detail::Arg(text));
    return lastResult_ == S_OK;
}

// Looks a path up without moving the cursor, unlike SelectNode. The caller must have checked
// current_. No match and an invalid path both give an empty node; only lastResult_ tells which it
// was.
template <class T, class C>
platform::xml::Node MSXML6StoreTmpl<T, C>::SelectFromCurrent(const C* path)
{
    platform::xml::Node found;
    lastResult_ = current_.SelectSingleNode(support::xml_detail::Arg(path), found);
    return lastResult_ == S_OK ? found : platform::xml::Node();
}

// Tries three targets in turn. With the cursor on a in <a><b>1</b></a>, the path "b" changes the
// text of b, "a" replaces the whole content of a, so that b is lost, and "c" adds a new child c. A
// child named like the current node wins over the node itself.
template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SetValue(const C* path, const C* text)
{
    if (!current_) return false;
    std::u16string_view value = support::xml_detail::Arg(text);
    if (platform::xml::Node found = SelectFromCurrent(path)) {
        lastResult_ = found.PutText(value);
        return lastResult_ == S_OK;
    }
    if (current_.Name() == support::xml_detail::Arg(path)) {
        lastResult_ = current_.PutText(value);
        return lastResult_ == S_OK;
    }
    // A missing node is made one level deep only: the whole path must be one element name.
    platform::xml::Node element;
    lastResult_ = document_.CreateElement(support::xml_detail::Arg(path), u"", element);
    if (FAILED(lastResult_)) return false;
    // The text goes in while the element is still detached, so a failure up to here leaves the
    // document as it was.
    lastResult_ = element.PutText(value);
    if (FAILED(lastResult_)) return false;
    platform::xml::Node appended;
    // The new child does not become current, unlike in AddElementNS, so several values can be set
    // in a row under the same node.
    lastResult_ = current_.AppendChild(element, appended);
    return lastResult_ == S_OK;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::SetValueInt(const C* path, unsigned value)
{
    return WithIntText(value, [&](const C* text) { return SetValue(path, text); });
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetText(T& out)
{
    if (!current_) return false;
    std::u16string text;
    lastResult_ = current_.GetText(text);
    if (FAILED(lastResult_)) return false;
    FromText(out, text);
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::GetValue(const C* path, T& out)
{
    if (!current_) return false;
    platform::xml::Node found = SelectFromCurrent(path);
    if (!found) return false;
    std::u16string text;
    lastResult_ = found.GetText(text);
    if (FAILED(lastResult_)) return false;
    FromText(out, text);
    return true;
}

template <class T, class C>
unsigned MSXML6StoreTmpl<T, C>::GetValueLength(const C* path)
{
    T value{};
    return GetValue(path, value) ? static_cast<unsigned>(platform::WideLength(CStr(value))) : 0;
}

template <class T, class C>
int MSXML6StoreTmpl<T, C>::GetValueInt(const C* path, int defaultValue)
{
    T value{};
    // As in GetAttributeInt, text that is found but holds no number does not bring the default.
    return GetValue(path, value) ? ToInt(value) : defaultValue;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::AddSchema(const C* namespaceUri, const C* schemaText)
{
    if (!document_) return false;
    // The cache is made on first use and kept, so schemas from several calls add up.
    if (!schemas_) {
        lastResult_ = platform::xml::SchemaCache::Create(schemas_);
        if (FAILED(lastResult_)) {
            Q480_LOG_ERROR(u"MSXML6StoreTmpl::AddSchema failed, hr=%x\n", static_cast<unsigned>(lastResult_));
            return false;
        }
    }
    // The schema text is parsed in a document of its own, which leaves the loaded document and the
    // cursor alone. If the parse fails, the cache keeps the schemas it already had.
    platform::xml::Document schema;
    lastResult_ = platform::xml::Document::Create(schema);
    if (FAILED(lastResult_)) {
        Q480_LOG_ERROR(u"MSXML6Store::Initialize failed, hr=%x\n", static_cast<unsigned>(lastResult_));
        return false;
    }
    lastResult_ = schema.LoadXml(support::xml_detail::Arg(schemaText));
    if (lastResult_ != S_OK) {
        LogParseError(schema.LastParseError());
        return false;
    }
    lastResult_ = schemas_.Add(support::xml_detail::Arg(namespaceUri), schema);
    return lastResult_ == S_OK;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::ClearSchemas()
{
    if (!document_ || !schemas_) return false;
    // Drops the whole cache, not single schemas. Until AddSchema makes another, Validate returns
    // false.
    schemas_ = platform::xml::SchemaCache();
    return true;
}

template <class T, class C>
bool MSXML6StoreTmpl<T, C>::Validate()
{
    if (!document_ || !schemas_) return false;
    // Handed over on each call, because the cache may have been replaced since the last one.
    document_.PutSchemas(schemas_);
    lastResult_ = document_.Validate();
    // MSXML answers S_FALSE for an invalid document, which SUCCEEDED would let through.
    if (lastResult_ != S_OK) LogParseError(document_.LastParseError());
    return lastResult_ == S_OK;
}
