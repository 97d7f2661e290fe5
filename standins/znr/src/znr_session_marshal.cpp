// The proxies and stubs of the session class's two interfaces.
#include <mutex>

#include "platform/com/remote_marshal.h"
#include "znr/znr_session.h"

namespace znr {
namespace {

using namespace platform::marshal;

// Table entries count from 0: IUnknown takes 0 to 2 and IDispatch's four methods 3 to 6, so an
// interface's own methods begin at 7. Both interfaces here use this number, for raw_StartProgram
// and for raw_GetValue.
constexpr unsigned kFirstOwnSlot = 7; // after IDispatch's four
constexpr unsigned kEndProgramSlot = 8;

class SessionLauncherProxy : public platform::RemoteDispatchProxy<IZNRSessionLauncher> {
public:
    using RemoteDispatchProxy::RemoteDispatchProxy;

    HRESULT raw_StartProgram(BSTR commandLine, LONG reserved, LONG* status, LONG* processId) override
    {
        // Null outputs are refused before the call is forwarded; raw_EndProgram has no outputs and
        // so needs no such check.
        if (!status || !processId)
            return E_POINTER;
        // The marshaller types follow the parameter order and must match the stub's list for the
        // same slot in RegisterSessionMarshalling; change both together.
        return Call<InBstr, InValue<LONG>, OutValue<LONG>, OutValue<LONG>>(kFirstOwnSlot, commandLine, reserved, status,
                                                                           processId);
    }
    HRESULT raw_EndProgram(BSTR programName, LONG reserved, LONG processId) override
    {
        return Call<InBstr, InValue<LONG>, InValue<LONG>>(kEndProgramSlot, programName, reserved, processId);
    }
};

class SessionInfoProxy : public platform::RemoteDispatchProxy<IZNRSessionInfo> {
public:
    using RemoteDispatchProxy::RemoteDispatchProxy;

    HRESULT raw_GetValue(BSTR name, BSTR* value) override
    {
        // Answers E_INVALIDARG, not E_POINTER as raw_StartProgram does, because the interface
        // promises that code for a null output.
        if (!value)
            return E_INVALIDARG;
        return Call<InBstr, OutBstr>(kFirstOwnSlot, name, value);
    }
};

} // namespace

void RegisterSessionMarshalling()
{
    static std::once_flag registered;
    // Concurrent callers wait here until the first has registered both interfaces; later calls do
    // nothing.
    std::call_once(registered, [] {
        platform::RegisterRemoteInterface(
            IID_IZNRSessionLauncher, &platform::MakeRemoteProxy<SessionLauncherProxy>,
            {{kFirstOwnSlot, &platform::RemoteStub<IZNRSessionLauncher, &IZNRSessionLauncher::raw_StartProgram, InBstr,
                                                    InValue<LONG>, OutValue<LONG>, OutValue<LONG>>},
             {kEndProgramSlot, &platform::RemoteStub<IZNRSessionLauncher, &IZNRSessionLauncher::raw_EndProgram, InBstr,
                                                      InValue<LONG>, InValue<LONG>>}});
        // Reusing slot 7 is no clash, since this registration is made under another interface
        // identifier.
        platform::RegisterRemoteInterface(
            IID_IZNRSessionInfo, &platform::MakeRemoteProxy<SessionInfoProxy>,
            {{kFirstOwnSlot, &platform::RemoteStub<IZNRSessionInfo, &IZNRSessionInfo::raw_GetValue, InBstr, OutBstr>}});
    });
}

} // namespace znr
