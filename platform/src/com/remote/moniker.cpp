// Bind contexts and the session moniker "Session:<session>!clsid:<class id>".
#include <optional>
#include <string_view>

#include "platform/com/object.h"
#include "platform/com/remote.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// Turns a display name into a moniker that, when bound, asks CoGetClassObject for the class object
// of the named class. MkParseDisplayName consumes the text from left to right through a shrinking
// view, so what is gone from the view at a syntax error is the count reported in eaten. The
// session is compared only while parsing: the moniker keeps the class id alone, and binding does
// not look at the session again. The bind context carries no state; parsing requires one, binding
// ignores it.
class BindContext : public platform::ComObjectRoot, public IBindCtx {
public:
    using Interfaces = platform::InterfaceMap<IBindCtx>;
};

// Names the class object of a class in the console session (the one this process's
// activations reach).
class SessionMoniker : public platform::ComObjectRoot, public IMoniker {
public:
    using Interfaces = platform::InterfaceMap<IMoniker>;

    explicit SessionMoniker(REFCLSID clsid) : clsid_(clsid) {}

    HRESULT BindToObject(IBindCtx*, IMoniker* leftMoniker, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (leftMoniker)
            return E_INVALIDARG;
        return CoGetClassObject(clsid_, CLSCTX_LOCAL_SERVER, nullptr, iid, object);
    }

private:
    const CLSID clsid_;
};

// Consumes prefix (ASCII letters in any case) from the front of text.
bool ConsumePrefix(std::u16string_view& text, std::u16string_view prefix)
{
    // On a mismatch text stays untouched, so the caller can try another form at the same place.
    if (text.size() < prefix.size() || !platform::EqualsNoCase(text.substr(0, prefix.size()), prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// "Console", or a session number; the session meant, when this process can reach it.
std::optional<bool> ConsumeSession(std::u16string_view& text)
{
    if (ConsumePrefix(text, u"Console"))
        return true;
    DWORD session = 0;
    std::size_t digits = 0;
    // Nine digits at most keep the value within 999999999, which fits a DWORD. A tenth digit stays
    // in text, where the caller's search for "!clsid:" then fails.
    while (digits < text.size() && digits < 9 && text[digits] >= u'0' && text[digits] <= u'9')
        session = session * 10 + static_cast<DWORD>(text[digits++] - u'0');
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    // False means a well-formed number of another session, unlike nullopt for no session at all;
    // the caller goes on parsing, so a later syntax error takes precedence.
    return session == platform::CurrentSessionId();
}

} // namespace

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context)
{
    if (!context)
        return E_POINTER;
    *context = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    *context = platform::ComObject<BindContext>::New(&hr);
    return hr;
}

HRESULT MkParseDisplayName(IBindCtx* context, LPCOLESTR displayName, ULONG* eaten, IMoniker** moniker)
{
    if (!moniker || !eaten)
        return E_POINTER;
    *moniker = nullptr;
    *eaten = 0;
    if (!context || !displayName)
        return E_INVALIDARG;
    const std::u16string_view whole(displayName);
    std::u16string_view rest = whole;
    // Counts at the moment of the call: "Session:x" fails with rest at "x" and reports 8.
    const auto understood = [&] { return static_cast<ULONG>(whole.size() - rest.size()); };
    if (!ConsumePrefix(rest, u"Session:")) {
        *eaten = understood();
        return MK_E_SYNTAX;
    }
    const auto reachable = ConsumeSession(rest);
    if (!reachable || !ConsumePrefix(rest, u"!clsid:")) {
        *eaten = understood();
        return MK_E_SYNTAX;
    }
    std::u16string guidText(rest);
    if (!guidText.empty() && guidText.back() == u':')
        guidText.pop_back(); // the class moniker's optional closing colon
    CLSID clsid{};
    // rest still holds the class id here, so a malformed one is reported as eaten up to its first
    // character.
    if (!platform::ParseGuid(guidText.c_str(), clsid, true)) {
        *eaten = understood();
        return MK_E_SYNTAX;
    }
    *eaten = static_cast<ULONG>(whole.size());
    if (!*reachable)
        return MK_E_NOOBJECT;
    HRESULT hr = S_OK;
    *moniker = platform::ComObject<SessionMoniker>::New(&hr, clsid);
    return hr;
}
