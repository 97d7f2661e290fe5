// Structured storage, read side: compound files opened read-only, their streams, and streams
// over memory.
//
// StgOpenStorage reads the whole compound file (version 3 or 4, 512- or 4096-byte sectors, the
// mini stream included) and checks every sector number, chain and directory link against the
// file before anything is used: a truncated, cyclic or otherwise inconsistent file answers
// STG_E_DOCFILECORRUPT or STG_E_INVALIDHEADER, never a read past the data. Only regular files
// are opened (no links followed, no FIFOs or devices, never blocking) and at most
// kMaxCompoundFileBytes of them. Streams are copied out whole when opened.
// Threading: an object may be used from one thread at a time; objects do not share state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"

inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHResult(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
inline constexpr HRESULT STG_E_INVALIDHEADER = MakeHResult(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FCu);
inline constexpr HRESULT STG_E_INVALIDFLAG = MakeHResult(0x800300FFu);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109u);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeHResult(0x80030111u);

// Read and Write as on Windows: Read gives S_OK with *read == count, or S_FALSE with fewer
// bytes at the end of the stream (0 at the end). Write on a read-only stream: STG_E_ACCESSDENIED.
struct ISequentialStream : IUnknown {
    static constexpr IID kIid{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr IID kIid{0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Moves the position (STREAM_SEEK_*); a position before the start is STG_E_INVALIDFUNCTION.
    // newPosition may be null.
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
    // The stream's size in bytes.
    virtual HRESULT GetSize(std::uint64_t* size) = 0;

protected:
    ~IStream() = default;
};

struct IStorage : IUnknown {
    static constexpr IID kIid{0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // The stream of that name (case-insensitive) directly in this storage, read-only: mode must
    // be STGM_READ with STGM_SHARE_EXCLUSIVE (STG_E_INVALIDFLAG otherwise); reserved1 null and
    // reserved2 0. STG_E_FILENOTFOUND when there is no such stream.
    virtual HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;

protected:
    ~IStorage() = default;
};

using SNB = LPWSTR*;

inline constexpr std::size_t kMaxCompoundFileBytes = std::size_t{32} << 20;

// Opens a compound file (Windows path) read-only: mode STGM_READ with STGM_TRANSACTED or
// STGM_DIRECT and any sharing flag; a write mode is STG_E_INVALIDFLAG (this layer only reads
// compound files). priority and exclude must be null, reserved 0. Missing file:
// STG_E_FILENOTFOUND or STG_E_PATHNOTFOUND; not a regular file: STG_E_ACCESSDENIED; larger
// than the cap: STG_E_DOCFILETOOLARGE; not a compound file or inconsistent: see above.
HRESULT StgOpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage);

// A read-write stream over a copy of the bytes (null with 0 bytes: empty); null when out of
// memory. The caller owns the one reference.
IStream* SHCreateMemStream(const BYTE* data, UINT size);
