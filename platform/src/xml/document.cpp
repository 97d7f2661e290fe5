// Documents: creation, loading and saving texts and files, elements, schema validation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "document_data.h"
#include "libxml_call.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "schema_cache_data.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

// Implements the document object over a libxml2 tree held in shared DocumentData. The loading
// methods parse text, a file or a copied element into a new tree and swap it in through Replace,
// which carries the DTD setting and the schemas over. Node handles share the data they came from,
// so nodes taken before a swap keep the old tree alive. Input that does not load gives S_FALSE
// with the reason in lastError, while failing HRESULTs stand for misuse or a failed call. Saving
// serializes the tree in its declared encoding before the file is opened, and validation picks the
// schema by the root element's namespace.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a deferred write may give.
    bool Close()
    {
        int fd = fd_;
        // Cleared before the close so that the destructor does not close the number again, even
        // when this close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::u16string SystemReason(const char* what, int error)
{
    return FromUtf8(std::string(what) + ": " + std::strerror(error) + ".");
}

// The file's bytes; a regular file of at most kMaxDocumentBytes (a device or pipe never blocks a load).
std::optional<std::string> ReadDocumentFile(std::u16string_view windowsPath, ParseError& error)
{
    // Starts out as a failure, so each early return only has to fill in the reason; the state is
    // cleared once the bytes are read.
    error = ParseError{true, 0, {}};
    std::optional<std::filesystem::path> path = HostPath(windowsPath);
    if (!path) {
        error.reason = u"The path names no file of this machine.";
        return std::nullopt;
    }
    // O_NONBLOCK matters before the type check below: opening a pipe for reading would otherwise
    // wait for a writer.
    FileDescriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // The checks use the open descriptor and not the path, so they describe the same file that is
    // read afterwards.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        error.reason = SystemReason("The file cannot be opened", errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > kMaxDocumentBytes) {
        error.reason = S_ISREG(status.st_mode) ? u"The file is larger than the largest document that loads."
                                               : u"The path names no regular file.";
        return std::nullopt;
    }
    // The size seen by fstat is the upper limit of the read, so bytes appended later are left out.
    // If 100 bytes were expected but the file shrank to 60, the read ends at 0 and the string is
    // cut to 60.
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error.reason = SystemReason("The file cannot be read", errno);
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    error = ParseError();
    return bytes;
}

HRESULT WriteDocumentFile(std::u16string_view windowsPath, const std::string& bytes)
{
    std::optional<std::filesystem::path> path = HostPath(windowsPath);
    if (!path) return HRESULT_FROM_WIN32(GetLastError());
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    FileDescriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from done until all are
        // written.
        ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
        done += static_cast<std::size_t>(put);
    }
    // Closed by hand because the destructor would drop the error, and a late write failure would
    // then pass as S_OK.
    if (!file.Close()) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
    return S_OK;
}

// The encoding the document's XML declaration names, or "UTF-8" without one.
std::string DeclaredEncoding(xmlDocPtr document)
{
    // The declaration is expected as a processing instruction named xml that is the document's
    // first child; a new empty document has no children and so yields UTF-8.
    xmlNode* first = document->children;
    if (!first || first->type != XML_PI_NODE || !xmlStrEqual(first->name, BAD_CAST "xml") || !first->content)
        return "UTF-8";
    std::string content = reinterpret_cast<const char*>(first->content);
    std::size_t key = content.find("encoding");
    if (key == std::string::npos) return "UTF-8";
    std::size_t quote = content.find_first_of("\"'", key);
    if (quote == std::string::npos) return "UTF-8";
    // The value ends at the same kind of quote that opened it: version="1.0" encoding='UTF-16'
    // gives UTF-16.
    std::size_t end = content.find(content[quote], quote + 1);
    if (end == std::string::npos) return "UTF-8";
    return content.substr(quote + 1, end - quote - 1);
}

std::string WithByteOrderMarkForUtf16(const std::string& encoding, std::string bytes)
{
    // libxml2's "UTF-16" writer is little-endian without a mark; readers need the mark to tell.
    std::u16string upper = ToUpperAscii(FromUtf8(encoding));
    // The name is compared without regard to case, and bytes that already start with the mark stay
    // as they are. UTF-16BE is not in the list and gets no mark.
    if ((upper == u"UTF-16" || upper == u"UTF-16LE" || upper == u"UNICODE") &&
        !(bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
          static_cast<unsigned char>(bytes[1]) == 0xFE))
        bytes.insert(0, "\xFF\xFE", 2);
    return bytes;
}

std::shared_ptr<DocumentData> NewData(xmlDocPtr document)
{
    // The new data owns the tree and frees it in its destructor. Null passes through, for Create
    // and Replace to turn into E_OUTOFMEMORY.
    if (!document) return nullptr;
    return std::make_shared<DocumentData>(document);
}

std::shared_ptr<DocumentData> EmptyData()
{
    LibxmlCall call;
    return NewData(xmlNewDoc(BAD_CAST "1.0"));
}

} // namespace

HRESULT Document::Create(Document& out)
{
    std::shared_ptr<DocumentData> data = EmptyData();
    if (!data) return E_OUTOFMEMORY;
    out.data_ = std::move(data);
    return S_OK;
}

Document::~Document() = default;

// Affects later parses only; the tree already loaded stays as it is.
void Document::SetProhibitDtd(bool prohibit)
{
    if (data_) data_->prohibitDtd = prohibit;
}

// Callers must have checked data_ first. The last error is not carried over, so they set it after
// this call; set earlier, it would go away with the old data.
HRESULT Document::Replace(std::shared_ptr<DocumentData> loaded)
{
    if (!loaded) return E_OUTOFMEMORY;
    loaded->prohibitDtd = data_->prohibitDtd;
    loaded->schemas = data_->schemas;
    data_ = std::move(loaded);
    return S_OK;
}

HRESULT Document::LoadXml(std::u16string_view text)
{
    if (!data_) return E_POINTER;
    ParseError error;
    xmlDocPtr parsed = ParseText(text, data_->prohibitDtd, error);
    // Text that does not parse still replaces the old content, with an empty document.
    if (HRESULT result = Replace(parsed ? NewData(parsed) : EmptyData()); FAILED(result)) return result;
    data_->lastError = std::move(error);
    return parsed ? S_OK : S_FALSE;
}

HRESULT Document::LoadCopy(const Node& element)
{
    xmlNode* source = NodeAccess::Raw(element);
    if (!data_ || !source) return E_POINTER;
    if (source->type != XML_ELEMENT_NODE) return E_INVALIDARG;
    ParseError error;
    // The copy is complete before Replace lets go of the old data, so the element may come from
    // this same document.
    xmlDocPtr copied = ReloadedCopy(source, data_->prohibitDtd, error);
    if (HRESULT result = Replace(copied ? NewData(copied) : EmptyData()); FAILED(result)) return result;
    data_->lastError = std::move(error);
    return copied ? S_OK : S_FALSE;
}

HRESULT Document::Reload()
{
    if (!data_) return E_POINTER;
    xmlNode* element = xmlDocGetRootElement(data_->doc);
    if (!element) return E_FAIL;
    // S_FALSE here means that the tree was not reloaded in place and the longer way through text
    // is needed; any other result is final.
    HRESULT inPlace = ReloadInPlace(*data_);
    if (inPlace != S_FALSE) {
        if (SUCCEEDED(inPlace)) data_->lastError = ParseError();
        return inPlace;
    }
    ParseError error;
    xmlDocPtr parsed = ReloadedText(element, data_->prohibitDtd, error);
    if (!parsed) {
        // Unlike the Load methods, a failed reload keeps the current tree and only records the
        // error.
        data_->lastError = std::move(error);
        return S_FALSE;
    }
    // The fresh data starts with a clear last error, so none has to be set here.
    return Replace(NewData(parsed));
}

HRESULT Document::Load(std::u16string_view windowsPath)
{
    if (!data_) return E_POINTER;
    ParseError error;
    xmlDocPtr parsed = nullptr;
    // A file that cannot be read ends like one that cannot be parsed: an empty document, S_FALSE
    // and the reason in lastError.
    if (std::optional<std::string> bytes = ReadDocumentFile(windowsPath, error))
        parsed = ParseDocument(*bytes, nullptr, data_->prohibitDtd, error);
    if (HRESULT result = Replace(parsed ? NewData(parsed) : EmptyData()); FAILED(result)) return result;
    data_->lastError = std::move(error);
    return parsed ? S_OK : S_FALSE;
}

HRESULT Document::Save(std::u16string_view windowsPath) const
{
    if (!data_) return E_POINTER;
    std::string encoding = DeclaredEncoding(data_->doc);
    std::string bytes;
    // Serializing comes first, so a failure here leaves an existing file untouched; opening it for
    // writing truncates it.
    if (!SerializeNode(reinterpret_cast<xmlNode*>(data_->doc), encoding.c_str(), bytes)) return E_FAIL;
    return WriteDocumentFile(windowsPath, WithByteOrderMarkForUtf16(encoding, std::move(bytes)));
}

const ParseError& Document::LastParseError() const
{
    // Serves a document without data. Otherwise the reference points into the current data and
    // must not be kept across a load.
    static const ParseError none;
    return data_ ? data_->lastError : none;
}

Node Document::AsNode() const
{
    return data_ ? NodeAccess::Make(data_, reinterpret_cast<xmlNode*>(data_->doc)) : Node();
}

HRESULT Document::GetDocumentElement(Node& out) const
{
    if (!data_) return E_POINTER;
    xmlNode* element = xmlDocGetRootElement(data_->doc);
    out = element ? NodeAccess::Make(data_, element) : Node();
    return element ? S_OK : S_FALSE;
}

HRESULT Document::CreateElement(std::u16string_view qualifiedName, std::u16string_view namespaceUri, Node& out) const
{
    if (!data_) return E_POINTER;
    std::string name = ToUtf8(qualifiedName);
    std::string uri = ToUtf8(namespaceUri);
    if (!IsQualifiedName(name)) return E_INVALIDARG;
    // For "a:b" the prefix is "a" and the local name "b"; without a colon the whole name is local.
    std::size_t colon = name.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
    std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    // A prefix needs a namespace to stand for, and xmlns and xml are reserved by XML itself.
    if ((!prefix.empty() && uri.empty()) || prefix == "xmlns" || prefix == "xml") return E_INVALIDARG;
    LibxmlCall call;
    xmlNode* element = xmlNewDocNode(data_->doc, nullptr, BAD_CAST local.c_str(), nullptr);
    if (!element) return E_OUTOFMEMORY;
    // The handle must exist before Detached is called, which frees a node at once when no handle
    // refers to it.
    out = NodeAccess::Make(data_, element);
    data_->Detached(element);
    if (!uri.empty()) {
        // The namespace is declared on the element itself, since it has no parent yet whose
        // declarations it could use.
        xmlNs* ns = xmlNewNs(element, BAD_CAST uri.c_str(), prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        if (!ns) return E_OUTOFMEMORY;
        xmlSetNs(element, ns);
    }
    return S_OK;
}

void Document::PutSchemas(const SchemaCache& schemas)
{
    // Shares the cache's data instead of copying it.
    if (data_) data_->schemas = schemas.data_;
}

HRESULT Document::Validate()
{
    if (!data_) return E_POINTER;
    xmlNode* element = xmlDocGetRootElement(data_->doc);
    // A missing root or schema set is E_FAIL, whereas a root whose namespace has no schema gives
    // S_FALSE below.
    if (!data_->schemas || !element) {
        data_->lastError = ParseError{true, 0, element ? u"The document has no schemas." : u"The document has no element."};
        return E_FAIL;
    }
    std::string uri = element->ns && element->ns->href ? reinterpret_cast<const char*>(element->ns->href) : "";
    xmlSchema* schema = data_->schemas->Find(uri);
    if (!schema) {
        data_->lastError = ParseError{true, static_cast<long>(xmlGetLineNo(element)),
                                      u"No schema is known for the namespace of the document element."};
        return S_FALSE;
    }
    LibxmlCall call;
    std::unique_ptr<xmlSchemaValidCtxt, SchemaValidDeleter> validator(xmlSchemaNewValidCtxt(schema));
    if (!validator) return E_OUTOFMEMORY;
    // Negative means that the validator itself failed, 0 that the document is valid, and a
    // positive value that it does not match. Only the last two update lastError.
    int outcome = xmlSchemaValidateDoc(validator.get(), data_->doc);
    if (outcome < 0) return E_FAIL;
    data_->lastError = outcome == 0 ? ParseError() : call.Error("The document does not match its schema.");
    return outcome == 0 ? S_OK : S_FALSE;
}

} // namespace platform::xml
