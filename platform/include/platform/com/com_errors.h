// HRESULTs of the COM runtime beyond the common ones in platform/errors.h.
#pragma once

#include "platform/errors.h"

// Names the results that COM, registration and IDispatch calls report, as compile-time constants.
// NOERROR equals S_OK; the others all have the top bit set, which is what makes FAILED, and so
// ThrowIfFailed, treat them as errors.
inline constexpr HRESULT NOERROR = S_OK;

inline constexpr HRESULT E_PENDING = MakeHResult(0x8000000Au);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = MakeHResult(0x80004021u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHResult(0x800401FDu);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005u);
// Since a proxy forwards every method through ApartmentChannel::Call, callers must expect this
// from any proxied method.
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
inline constexpr HRESULT RPC_E_WRONG_THREAD = MakeHResult(0x8001010Eu);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = MakeHResult(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = MakeHResult(0x80040153u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = MakeHResult(0x80040155u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
// Besides reporting a bad parameter, this is the value a VT_ERROR argument carries to mark an
// optional parameter as omitted.
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
// Says only that the invoked member raised an exception; the details travel separately, in the
// EXCEPINFO passed to IDispatch::Invoke.
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
