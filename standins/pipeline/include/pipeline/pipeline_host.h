// The platform's pipeline host, as far as a scanning application drives a source module: it
// lays out the payload's raster buffer, announces it to the source's memory manager, configures
// the source, and has it produce one payload after the other until a sheet has ended, putting
// each side's image together from the blocks.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "znr/znr_memmgr.h"
#include "znr/znr_module.h"

namespace pipeline {

// One side of a sheet as the blocks described it, with its bytes in order.
struct SideImage {
    LONG side = ZNR_SIDE_FRONT; // ZNR_SIDE_FRONT or ZNR_SIDE_BACK
    LONG compression = ZNR_COMPRESSION_NONE;
    LONG pixels = 0;            // 0 RGB, 1 BGR, 2 single channel
    LONG interleave = 0;        // 0 pixel, 1 line, 2 any other
    LONG pixelGender = 0;       // 0 black is zero, 1 white is zero
    LONG bitsPerPixel = 0;
    LONG bytesPerLine = 0;      // uncompressed data only
    LONG width = 0;             // pixels
    LONG xResolution = 0;
    LONG yResolution = 0;
    LONG length = 0;            // lines the source reported at the image's end; 0: none reported
    // JPEG: the MCUs of one restart interval the source reported at the image's end (its JPG_MCU);
    // 0: none reported. A stream whose header leaves the interval open needs it to decode.
    LONG restartInterval = 0;
    std::vector<BYTE> data;
};

struct Sheet {
    std::vector<SideImage> sides; // in the order their data arrived
    LONG boundary = 0;           // 3: the sheet ended; 6: the job ended with it
};

// The driver's error of a failed read: the last error Result of the read's metadata document.
struct ReadError {
    LONG code = 0; // 0: the document holds none
    std::u16string description;
};

// The pipeline's control as the source sees it: whether the host cancelled the job.
// Thread-safe.
class PipelineControl : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRPipelineControl> {
public:
    using Interfaces = platform::InterfaceMap<IZNRPipelineControl, platform::Through<IDispatch, IZNRPipelineControl>>;

    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }

    HRESULT NotUsed7() override { return E_NOTIMPL; }
    HRESULT NotUsed8() override { return E_NOTIMPL; }
    HRESULT NotUsed9() override { return E_NOTIMPL; }
    HRESULT NotUsed10() override { return E_NOTIMPL; }
    HRESULT NotUsed11() override { return E_NOTIMPL; }
    HRESULT NotUsed12() override { return E_NOTIMPL; }
    HRESULT get_Cancelled(VARIANT_BOOL* cancelled) override;

private:
    std::atomic<bool> cancelled_{false};
};

// Threading: one thread drives a host; Cancel may come from any thread.
class PipelineHost {
public:
    // A payload of blockCount blocks of blockSize bytes, announced to the source (which must be
    // bound already) through its IZNRMemMgr. The source's HRESULT on failure.
    static HRESULT Create(IUnknown* source, ULONGLONG blockSize, LONG blockCount, std::unique_ptr<PipelineHost>& host);
    // Withdraws the raster buffer from the source.
    ~PipelineHost();
    PipelineHost(const PipelineHost&) = delete;
    PipelineHost& operator=(const PipelineHost&) = delete;

    // Hands the settings document to the source (Configure).
    HRESULT Configure(const std::u16string& settings);
    // Produces until the sheet has ended. The sheet given in is reused: its sides' buffers hold the
    // new sheet's sides, so a client that passes the same sheet again reads every page into room
    // that is already there. S_OK with the sheet; S_FALSE when the job ended without one; E_ABORT after a Cancel, with the sheet only when it was read to its end; a failure of
    // the source with the driver's error when it gave one;
    // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when a payload came back without any data
    // while the sheet went on (the blocks are too small for the source's chunks);
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA), error code 0 with a description and no page of it,
    // when an interleaved image of both sides is not two sides of one length.
    HRESULT ReadSheet(Sheet& sheet, ReadError& error);
    // Asks the source to end the job after the sheet it is reading.
    void Cancel();
    bool Cancelled() const { return controlObject_->Cancelled(); }

private:
    PipelineHost() = default;
    HRESULT ResetBlocks();
    // Appends the data the payload's blocks hold to the sheet: the number of bytes taken, and
    // the boundary the last block with data reached.
    HRESULT TakeBlocks(Sheet& sheet, ULONGLONG& taken, LONG& lastBoundary);
    // Empties the sheet, keeping its sides' buffers for the sides of the next one.
    void KeepRoom(Sheet& sheet);
    // What the chunks' metadata of the last Produce tells of the images that ended in it: the
    // restart interval of a JPEG side, the lines an interleaved image was filled with.
    void TakeImageEnds(Sheet& sheet);
    // The interleaved stream of a sheet that has ended, split into its two sides;
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) with the error's words, no side made, when the stream
    // is not two sides of one length.
    HRESULT SplitInterleaved(Sheet& sheet, ReadError& error);
    ReadError LastError();

    CComPtr<IZNRModule> source_;
    CComPtr<IZNRMemMgr> memory_;
    CComPtr<IZNRRasterBlocks> payload_;
    CComPtr<IZNRRasterBlockDescriptor> descriptor_;
    CComBSTR rasterName_;
    CComPtr<IUnknown> control_;
    PipelineControl* controlObject_ = nullptr; // owned through control_
    // Bytes of the front and back image of the last sheet: the room a side's image gets at once,
    // so that the sheets of a job are put together without growing their images step by step.
    std::array<std::size_t, 2> lastSideBytes_{};
    // The front's and the back's buffer of the sheet last given in, emptied, for the next sheet.
    std::array<std::vector<BYTE>, 2> sideRoom_;
    // Interleaved duplex: the format of the sheet's stream of both sides, the lines of each side
    // in one run and which side runs first, the stream's lines as the blocks placed them (by their
    // line offset), and the lines of each side that the source filled in after the scanner's data.
    SideImage interleaved_;
    LONG interleavedRun_ = 1;
    bool interleavedBackFirst_ = false;
    std::vector<BYTE> interleavedLines_;
    LONG interleavedFill_ = 0;
};

} // namespace pipeline
