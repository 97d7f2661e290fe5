// The driver platform's memory-manager interfaces: virtual buffers over named shared memory,
// raster blocks (a raster buffer cut into blocks) and raster-block descriptors. All are dual
// interfaces: IDispatch's four methods, then ours from table entry 7, in the order declared.
// Entries marked "not used by the system" keep the table's shape and answer E_NOTIMPL.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_ZNRVBuffer{0xC289EC9A, 0x8AE8, 0x4068, {0x8D, 0xF3, 0xD4, 0x5B, 0xE3, 0x83, 0xF8, 0xFD}};
inline constexpr CLSID CLSID_ZNRRasterBlocks{0x8B4AE5ED, 0x4BC2, 0x4F21,
                                             {0x8B, 0xCC, 0x75, 0xB6, 0x6F, 0x8F, 0x95, 0x4F}};
inline constexpr CLSID CLSID_ZNRRasterBlockDescriptor{0x1760550B, 0xE0AB, 0x45DD,
                                                      {0x89, 0xCC, 0xCC, 0x01, 0x8A, 0x39, 0xAB, 0x61}};

// A named shared-memory buffer. Create makes a new one; Attach opens one that another object,
// possibly in another process, created. Name answers the name under which Attach finds it.
struct IZNRVBuffer : IDispatch {
    static constexpr IID kIid{0x9CE93572, 0x5035, 0x42B7, {0x8C, 0xA1, 0x16, 0x78, 0x96, 0xCF, 0xF3, 0x95}};
    virtual HRESULT get_Name(BSTR* name) = 0;                                 // 7
    virtual HRESULT Attach(BSTR name) = 0;                                     // 8
    virtual HRESULT Create(LONG size, BSTR name) = 0;                          // 9
    virtual HRESULT NotUsed10() = 0;                                           // 10: not used by the system
    virtual HRESULT Map(ULONGLONG offset, ULONGLONG size, BYTE** data) = 0;    // 11
    virtual HRESULT Unmap(BYTE* data) = 0;                                     // 12
    virtual HRESULT get_Size(ULONGLONG* size) = 0;                             // 13

protected:
    ~IZNRVBuffer() = default;
};

// A raster buffer cut into blocks of one size, with a cursor on the current block. What the
// blocks hold (bytes used, their description, the state) lives in the buffer, so every
// object on the same buffer, in any process, sees it.
struct IZNRRasterBlocks : IDispatch {
    static constexpr IID kIid{0x2F15DFE8, 0x4E39, 0x42D9, {0x9E, 0xEA, 0x9B, 0x3E, 0x28, 0x11, 0xEF, 0x50}};
    virtual HRESULT Allocate(ULONGLONG blockSize, LONG blockCount) = 0;        // 7
    virtual HRESULT NotUsed8() = 0;                                            // 8: not used by the system
    virtual HRESULT First() = 0;                                               // 9
    virtual HRESULT Next() = 0;                                                // 10: S_FALSE after the last block
    virtual HRESULT NotUsed11() = 0;                                           // 11: not used by the system
    virtual HRESULT MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** data) = 0; // 12: part of the current block
    virtual HRESULT UnmapBlock(BYTE* data) = 0;                                // 13
    virtual HRESULT get_RasterBuffer(IUnknown** buffer) = 0;                   // 14: offers IZNRVBuffer
    virtual HRESULT put_RasterBuffer(IZNRVBuffer* buffer) = 0;                 // 15
    virtual HRESULT get_BlockSize(ULONGLONG* size) = 0;                        // 16
    virtual HRESULT get_BytesUsed(ULONGLONG* used) = 0;                        // 17: of the current block
    virtual HRESULT put_BytesUsed(ULONGLONG used) = 0;                         // 18
    virtual HRESULT get_State(LONG* state) = 0;                                // 19: the scan boundary reached
    virtual HRESULT put_State(LONG state) = 0;                                 // 20
    virtual HRESULT GetFrontData(BYTE** data, ULONG* size) = 0;                // 21: the object keeps the bytes
    virtual HRESULT NotUsed22() = 0;                                           // 22: not used by the system
    virtual HRESULT SetFrontData(BYTE* data, ULONG size) = 0;                  // 23: copied
    virtual HRESULT GetBackData(BYTE** data, ULONG* size) = 0;                 // 24
    virtual HRESULT NotUsed25() = 0;                                           // 25: not used by the system
    virtual HRESULT SetBackData(BYTE* data, ULONG size) = 0;                   // 26

protected:
    ~IZNRRasterBlocks() = default;
};

// The raster-blocks object's reserve: extra bytes a writer keeps free at a block's end.
struct IZNRRasterBlocksEx : IDispatch {
    static constexpr IID kIid{0x0FB2B54B, 0x11D5, 0x43E1, {0xAC, 0xD5, 0x6A, 0xA9, 0x3A, 0xF4, 0x04, 0xCF}};
    virtual HRESULT put_Reserve(LONG reserve) = 0; // 7
    virtual HRESULT get_Reserve(LONG* reserve) = 0; // 8

protected:
    ~IZNRRasterBlocksEx() = default;
};

// The description of image data: format, place in the scan, size, and the metadata document.
// Values are LONGs with the codes of the chunk metadata (-1 or 0 where the writer had none).
// Offered by a stand-alone object (CLSID_ZNRRasterBlockDescriptor) and by the raster-blocks
// object, where it describes the current block.
struct IZNRRasterBlockDescriptor : IDispatch {
    static constexpr IID kIid{0x74C40AE0, 0x274B, 0x49AF, {0x99, 0xBA, 0xF3, 0xDF, 0xCC, 0x74, 0x4A, 0x8D}};
    virtual HRESULT get_Compression(LONG* value) = 0;   // 7
    virtual HRESULT put_Compression(LONG value) = 0;    // 8
    virtual HRESULT get_Pixels(LONG* value) = 0;        // 9
    virtual HRESULT put_Pixels(LONG value) = 0;         // 10
    virtual HRESULT get_Interleave(LONG* value) = 0;    // 11
    virtual HRESULT put_Interleave(LONG value) = 0;     // 12
    virtual HRESULT get_Alignment(LONG* value) = 0;     // 13
    virtual HRESULT put_Alignment(LONG value) = 0;      // 14
    virtual HRESULT get_LineOrder(LONG* value) = 0;     // 15
    virtual HRESULT put_LineOrder(LONG value) = 0;      // 16
    virtual HRESULT get_PixelOrder(LONG* value) = 0;    // 17
    virtual HRESULT put_PixelOrder(LONG value) = 0;     // 18
    virtual HRESULT get_PixelGender(LONG* value) = 0;   // 19
    virtual HRESULT put_PixelGender(LONG value) = 0;    // 20
    virtual HRESULT get_BitOrder(LONG* value) = 0;      // 21
    virtual HRESULT put_BitOrder(LONG value) = 0;       // 22
    virtual HRESULT get_BytesPerLine(LONG* value) = 0;  // 23
    virtual HRESULT put_BytesPerLine(LONG value) = 0;   // 24
    virtual HRESULT get_Page(LONG* value) = 0;          // 25
    virtual HRESULT put_Page(LONG value) = 0;           // 26
    virtual HRESULT get_Image(LONG* value) = 0;         // 27
    virtual HRESULT put_Image(LONG value) = 0;          // 28
    virtual HRESULT get_Side(LONG* value) = 0;          // 29
    virtual HRESULT put_Side(LONG value) = 0;           // 30
    virtual HRESULT get_LineOffset(LONG* value) = 0;    // 31
    virtual HRESULT put_LineOffset(LONG value) = 0;     // 32
    virtual HRESULT get_NumberOfLines(LONG* value) = 0; // 33
    virtual HRESULT put_NumberOfLines(LONG value) = 0;  // 34
    virtual HRESULT get_Left(LONG* value) = 0;          // 35
    virtual HRESULT put_Left(LONG value) = 0;           // 36
    virtual HRESULT get_Top(LONG* value) = 0;           // 37
    virtual HRESULT put_Top(LONG value) = 0;            // 38
    virtual HRESULT get_Width(LONG* value) = 0;         // 39
    virtual HRESULT put_Width(LONG value) = 0;          // 40
    virtual HRESULT get_Length(LONG* value) = 0;        // 41
    virtual HRESULT put_Length(LONG value) = 0;         // 42
    virtual HRESULT get_XResolution(LONG* value) = 0;   // 43
    virtual HRESULT put_XResolution(LONG value) = 0;    // 44
    virtual HRESULT get_YResolution(LONG* value) = 0;   // 45
    virtual HRESULT put_YResolution(LONG value) = 0;    // 46
    virtual HRESULT get_ErrorCode(LONG* value) = 0;     // 47
    virtual HRESULT put_ErrorCode(LONG value) = 0;      // 48
    virtual HRESULT get_Boundary(LONG* value) = 0;      // 49
    virtual HRESULT put_Boundary(LONG value) = 0;       // 50
    virtual HRESULT NotUsed51() = 0;                    // 51: not used by the system
    // Every value of the other descriptor (the metadata document excepted).
    virtual HRESULT CopyFrom(IZNRRasterBlockDescriptor* other) = 0; // 52
    virtual HRESULT get_BitsPerPixel(LONG* value) = 0;  // 53
    virtual HRESULT put_BitsPerPixel(LONG value) = 0;   // 54
    virtual HRESULT get_Metadata(BSTR* document) = 0;   // 55: a copy for the caller
    virtual HRESULT put_Metadata(BSTR document) = 0;    // 56: copied
    virtual HRESULT get_LinesPerSide(LONG* value) = 0;  // 57
    virtual HRESULT put_LinesPerSide(LONG value) = 0;   // 58
    virtual HRESULT get_SideOrder(LONG* value) = 0;     // 59
    virtual HRESULT put_SideOrder(LONG value) = 0;      // 60

protected:
    ~IZNRRasterBlockDescriptor() = default;
};

inline constexpr IID IID_IZNRVBuffer = IZNRVBuffer::kIid;
inline constexpr IID IID_IZNRRasterBlocks = IZNRRasterBlocks::kIid;
inline constexpr IID IID_IZNRRasterBlocksEx = IZNRRasterBlocksEx::kIid;
inline constexpr IID IID_IZNRRasterBlockDescriptor = IZNRRasterBlockDescriptor::kIid;

// Codes of the descriptor's format values, as the chunk metadata names them.
enum ZNRRasterCompression : LONG { ZNR_COMPRESSION_NONE = 0, ZNR_COMPRESSION_JPG = 1, ZNR_COMPRESSION_GROUP4 = 2 };
enum ZNRRasterSide : LONG { ZNR_SIDE_FRONT = 0, ZNR_SIDE_BACK = 1, ZNR_SIDE_BOTH = 2 };
