// The registrar: registration scripts parsed into a tree first (so a bad script writes
// nothing), then applied to the registry for registering or unregistering.
#include "platform/com/registrar.h"

#include <atomic>
#include <optional>

#include "platform/com/com_errors.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {
namespace {

// Turns a registration script into registry changes in two phases. Tokenize splits the text,
// Parser builds one Root per top-level block with nested Nodes below it, and Apply then walks each
// tree with Register or Unregister. Parse errors travel as ScriptError and registry errors as a
// thrown HRESULT; RunRegistrationScript catches both and returns a code. The per-user flag is
// process-wide and is read as each root is applied, so it has to be set before the script runs.
std::atomic<bool> g_perUser{false};

struct ScriptError {};

// Quoted text keeps a kind of its own so that the parser does not take '{' for a block or 'val'
// for a keyword when they are written in quotes.
struct Token {
    enum Kind { Word, Quoted, Equals, Open, Close } kind;
    std::u16string text;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The script text val Name = s 'It''s' becomes Word val, Word Name, Equals, Word s and Quoted
// It's. Throws ScriptError when a quote is left open.
std::vector<Token> Tokenize(std::u16string_view script)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < script.size()) {
        if (IsBlank(script[i])) {
            ++i;
        } else if (script[i] == u'=') {
            tokens.push_back({Token::Equals, u"="});
            ++i;
        } else if (script[i] == u'\'') {
            std::u16string text;
            for (++i;; ++i) {
                if (i >= script.size())
                    throw ScriptError{}; // unterminated text
                if (script[i] == u'\'') {
                    // A doubled quote stands for one quote: i moves to the second, which is
                    // appended below. A single quote ends the text.
                    if (i + 1 < script.size() && script[i + 1] == u'\'')
                        ++i;
                    else
                        break;
                }
                text += script[i];
            }
            ++i;
            tokens.push_back({Token::Quoted, std::move(text)});
        } else {
            const std::size_t start = i;
            // Braces do not end a word, so Software{ is one Word and a block's brace needs a blank
            // before it there.
            while (i < script.size() && !IsBlank(script[i]) && script[i] != u'=' && script[i] != u'\'')
                ++i;
            std::u16string word(script.substr(start, i - start));
            // A brace on its own opens or closes a block; "{...}" is a name (a class id).
            const Token::Kind kind = word == u"{" ? Token::Open : word == u"}" ? Token::Close : Token::Word;
            tokens.push_back({kind, std::move(word)});
        }
    }
    return tokens;
}

struct Value {
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

// One entry of a block. A NamedValue has its value set and uses neither flag nor children; for a
// Key, value is the key's default value, if the script gives one.
struct Node {
    enum Kind { Key, NamedValue } kind = Key;
    // NoRemove keeps the key itself on unregistering but still processes its children. ForceRemove
    // deletes the whole subtree both before registering and on unregistering. Delete removes the
    // subtree when registering and does nothing when unregistering.
    enum Flag { Plain, NoRemove, ForceRemove, Delete } flag = Plain;
    std::u16string name;
    std::optional<Value> value;
    std::vector<Node> children;
};

struct Root {
    HKEY key;
    bool classes; // HKCR: goes to HKCU\Software\Classes under per-user registration
    std::vector<Node> children;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, const RegistrarReplacements& replacements)
        : tokens_(std::move(tokens)), replacements_(replacements)
    {
    }

    // Reads blocks until the tokens run out; each must be a root name followed by a braced body.
    // An empty script gives no roots, which is not an error.
    std::vector<Root> Script()
    {
        std::vector<Root> roots;
        while (position_ < tokens_.size()) {
            Root root = RootKey(Expect(Token::Word).text);
            Expect(Token::Open);
            root.children = Body();
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    static Root RootKey(const std::u16string& name)
    {
        struct Known {
            const char16_t* shortName;
            const char16_t* longName;
            HKEY key;
            bool classes;
        };
        const Known known[] = {{u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, true},
                               {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER, false},
                               {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, false},
                               {u"HKU", u"HKEY_USERS", HKEY_USERS, false}};
        for (const Known& k : known)
            if (EqualsNoCase(name, k.shortName) || EqualsNoCase(name, k.longName))
                return {k.key, k.classes, {}};
        throw ScriptError{};
    }

    // Consumes the next token only if it has the wanted kind. The reference points into tokens_,
    // which does not change while parsing, so it stays valid as long as the parser.
    const Token& Expect(Token::Kind kind)
    {
        if (position_ >= tokens_.size() || tokens_[position_].kind != kind)
            throw ScriptError{};
        return tokens_[position_++];
    }
    bool Next(Token::Kind kind) const { return position_ < tokens_.size() && tokens_[position_].kind == kind; }
    bool NextWord(const char16_t* word) const { return Next(Token::Word) && EqualsNoCase(tokens_[position_].text, word); }

    // Expects the opening brace to be consumed already and consumes the matching closing one.
    // Nested blocks come from Key calling back into this method.
    std::vector<Node> Body()
    {
        std::vector<Node> nodes;
        while (!Next(Token::Close)) {
            if (position_ >= tokens_.size())
                throw ScriptError{};
            // NextWord accepts unquoted words only, so a key that is really called val can be
            // written as 'val'.
            nodes.push_back(NextWord(u"val") ? NamedValue() : Key());
        }
        ++position_;
        return nodes;
    }

    // The name may be empty here, unlike a key's: the registry takes an empty value name as the
    // key's default value.
    Node NamedValue()
    {
        ++position_;
        Node node;
        node.kind = Node::NamedValue;
        node.name = Name();
        Expect(Token::Equals);
        node.value = ValueOf();
        return node;
    }

    // Reads an optional modifier, the name, an optional default value and an optional block, in
    // that order. A key whose name equals a modifier must be quoted, or the word is consumed as
    // the modifier.
    Node Key()
    {
        Node node;
        if (NextWord(u"NoRemove"))
            node.flag = Node::NoRemove;
        else if (NextWord(u"ForceRemove"))
            node.flag = Node::ForceRemove;
        else if (NextWord(u"Delete"))
            node.flag = Node::Delete;
        if (node.flag != Node::Plain)
            ++position_;
        node.name = Name();
        // Tested after replacement, since a placeholder may expand to nothing. An empty name would
        // make the registry open the parent key itself instead of a child.
        if (node.name.empty())
            throw ScriptError{};
        if (Next(Token::Equals)) {
            ++position_;
            node.value = ValueOf();
        }
        if (Next(Token::Open)) {
            ++position_;
            node.children = Body();
        }
        return node;
    }

    std::u16string Name()
    {
        if (Next(Token::Quoted))
            return Replace(tokens_[position_++].text);
        return Replace(Expect(Token::Word).text);
    }

    // Reads a type letter and its text: s for REG_SZ, e for REG_EXPAND_SZ, d for REG_DWORD, b for
    // REG_BINARY, in either case. Placeholders are expanded before conversion, so numbers and
    // binary data can come from them too.
    Value ValueOf()
    {
        const std::u16string type = Expect(Token::Word).text;
        const std::u16string text = Replace(Next(Token::Quoted) ? tokens_[position_++].text : Expect(Token::Word).text);
        if (EqualsNoCase(type, u"s") || EqualsNoCase(type, u"e"))
            return TextValue(EqualsNoCase(type, u"s") ? REG_SZ : REG_EXPAND_SZ, text);
        if (EqualsNoCase(type, u"d"))
            return NumberValue(text);
        if (EqualsNoCase(type, u"b"))
            return BinaryValue(text);
        throw ScriptError{};
    }

    static Value TextValue(DWORD type, const std::u16string& text)
    {
        Value value{type, {}};
        const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        // The size is in bytes and counts the terminator: "ab" is stored as 6 bytes.
        value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(char16_t)); // with its NUL
        return value;
    }

    static int HexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // Accepts decimal, or hexadecimal after 0x: "0x1F" gives 1 * 16 + 15 = 31. A bare "0x" is too
    // short to count as hexadecimal and fails on the x as a decimal digit.
    static Value NumberValue(const std::u16string& text)
    {
        const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
        const std::u16string_view digits = std::u16string_view(text).substr(hex ? 2 : 0);
        if (digits.empty())
            throw ScriptError{};
        unsigned long long number = 0;
        for (char16_t c : digits) {
            const int digit = HexDigit(c);
            if (digit < 0 || (!hex && digit > 9))
                throw ScriptError{};
            number = number * (hex ? 16 : 10) + digit;
            // Checking after each digit keeps number within 32 bits before the next
            // multiplication, so the 64-bit sum cannot overflow. 4294967295 passes and 4294967296
            // is rejected.
            if (number > 0xFFFFFFFFull)
                throw ScriptError{};
        }
        const auto dword = static_cast<DWORD>(number);
        Value value{REG_DWORD, {}};
        const auto* bytes = reinterpret_cast<const BYTE*>(&dword);
        value.data.assign(bytes, bytes + sizeof dword);
        return value;
    }

    // Two hex digits make one byte, high digit first: "0aFF" gives 0x0A, 0xFF. An odd length is an
    // error, while empty text gives a value without data.
    static Value BinaryValue(const std::u16string& text)
    {
        if (text.size() % 2 != 0)
            throw ScriptError{};
        Value value{REG_BINARY, {}};
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0)
                throw ScriptError{};
            value.data.push_back(static_cast<BYTE>(high << 4 | low));
        }
        return value;
    }

    // Replaces %NAME% by its value; the result is data, never tokenised again.
    std::u16string Replace(const std::u16string& text) const
    {
        std::u16string result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'%') {
                result += text[i];
                continue;
            }
            // Percent signs must come in pairs. An empty name between them, as in "100%%", yields
            // a literal percent sign.
            const std::size_t end = text.find(u'%', i + 1);
            if (end == std::u16string::npos)
                throw ScriptError{};
            const std::u16string_view name(text.data() + i + 1, end - i - 1);
            result += name.empty() ? std::u16string(u"%") : Lookup(name);
            // Continues at the closing percent sign, which the loop's increment then skips.
            i = end;
        }
        return result;
    }

    // The first matching name wins, ignoring case; an unknown name fails the whole script rather
    // than leaving the placeholder in place.
    std::u16string Lookup(std::u16string_view name) const
    {
        for (const auto& [key, value] : replacements_)
            if (EqualsNoCase(key, name))
                return value;
        throw ScriptError{};
    }

    std::vector<Token> tokens_;
    // Held by reference, so the caller's list must outlive the parser.
    const RegistrarReplacements& replacements_;
    std::size_t position_ = 0;
};

// Owns an open key.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // For an object that holds no key yet: a second handle written here would replace the first
    // without closing it.
    HKEY* Out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Throws a plain HRESULT, which ends the walk through the tree and is caught in
// RunRegistrationScript. Open keys are closed on the way by OpenKey.
void Check(LSTATUS status)
{
    if (status != ERROR_SUCCESS)
        throw HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A key that does not exist counts as deleted, so ForceRemove also works on a first registration.
void DeleteTree(HKEY parent, const std::u16string& name)
{
    const LSTATUS status = RegDeleteTreeW(parent, name.c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status);
}

void SetValue(HKEY key, const char16_t* name, const Value& value)
{
    Check(RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())));
}

void Register(HKEY parent, const Node& node)
{
    if (node.kind == Node::NamedValue) {
        SetValue(parent, node.name.c_str(), *node.value);
        return;
    }
    // Deleting has to come before creating, so that a ForceRemove key starts empty, without values
    // or subkeys from earlier.
    if (node.flag == Node::Delete || node.flag == Node::ForceRemove)
        DeleteTree(parent, node.name);
    if (node.flag == Node::Delete)
        return;
    OpenKey key;
    Check(RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          key.Out(), nullptr));
    // A null name addresses the key's default value.
    if (node.value)
        SetValue(key.get(), nullptr, *node.value);
    for (const Node& child : node.children)
        Register(key.get(), child);
}

// Works from the leaves up: children are handled before their key, because RegDeleteKeyW refuses a
// key that still has subkeys.
void Unregister(HKEY parent, const Node& node)
{
    if (node.kind == Node::NamedValue) {
        const LSTATUS status = RegDeleteValueW(parent, node.name.c_str());
        if (status != ERROR_FILE_NOT_FOUND)
            Check(status);
        return;
    }
    if (node.flag == Node::Delete)
        return;
    if (node.flag == Node::ForceRemove) {
        DeleteTree(parent, node.name);
        return;
    }
    OpenKey key;
    const LSTATUS opened = RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, key.Out());
    if (opened == ERROR_FILE_NOT_FOUND)
        return; // already gone
    Check(opened);
    for (const Node& child : node.children)
        Unregister(key.get(), child);
    if (node.flag == Node::NoRemove)
        return;
    DWORD subKeys = 0;
    Check(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
    // A subkey that the script does not remove keeps its parent alive. If the script has A with
    // child B and someone added A\C, B is deleted, subKeys is 1 and A stays.
    if (subKeys == 0)
        Check(RegDeleteKeyW(parent, node.name.c_str()));
}

void Apply(const Root& root, bool registering)
{
    // Declared outside the branch so that the key behind base stays open until every node has been
    // applied.
    OpenKey classes;
    HKEY base = root.key;
    if (root.classes && g_perUser) {
        Check(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, classes.Out(), nullptr));
        base = classes.get();
    }
    for (const Node& node : root.children)
        registering ? Register(base, node) : Unregister(base, node);
}

} // namespace

HRESULT RunRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements,
                              bool registering)
{
    std::vector<Root> roots;
    try {
        roots = Parser(Tokenize(script), replacements).Script();
    } catch (const ScriptError&) {
        return DISP_E_EXCEPTION;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The first registry failure stops the run and its code is returned; changes made before it
    // are not rolled back.
    try {
        for (const Root& root : roots)
            Apply(root, registering);
    } catch (HRESULT failure) {
        return failure;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RunModuleRegistrationScript(std::u16string_view script, const void* addressInModule,
                                    RegistrarReplacements replacements, bool registering)
{
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(ModuleOfAddress(addressInModule), path, MAX_PATH);
    // On truncation GetModuleFileNameW returns the buffer size, so a length of MAX_PATH means a
    // cut-off path that must not be registered.
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    // Appended last, so a MODULE entry supplied by the caller is found first. The list is taken by
    // value, which leaves the caller's copy unchanged.
    replacements.emplace_back(u"MODULE", std::u16string(path, length));
    return RunRegistrationScript(script, replacements, registering);
}

void SetPerUserRegistration(bool perUser) { g_perUser = perUser; }

bool PerUserRegistration() { return g_perUser; }

} // namespace platform
