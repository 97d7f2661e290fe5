// A fake HAL service for the scan client, served from the test process as a local server: it
// answers the control codes a scan uses and reads scripted sheets into the client's shared
// buffers as the service does (one chunk per block, the blocks' descriptors, the state, the
// metadata block).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"
#include "znr/znr_memmgr.h"

struct FakeSide {
    LONG side = ZNR_SIDE_FRONT;
    LONG compression = ZNR_COMPRESSION_NONE;
    LONG bitsPerPixel = 24;
    LONG width = 0;
    LONG bytesPerLine = 0;
    LONG linesPerSide = 0; // ZNR_SIDE_BOTH: the lines of one side before the other side's follow
    std::vector<BYTE> data;
};

// A sheet in the feeder (one without sides gives no image), or the error the scanner reports in
// its place: with sides, once the first block of its image has come.
struct FakeSheet {
    std::vector<FakeSide> sides;
    LONG errorCode = 0;
};

class FakeScanService : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRHAL> {
public:
    using Interfaces = platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>>;

    // Scripted before the client runs.
    std::u16string supportedSettings;
    HRESULT openAnswer = S_OK;
    int busyOpens = 0; // opens answered "in use" before openAnswer
    HRESULT lockAnswer = S_OK;
    std::deque<FakeSheet> feeder;
    std::size_t chunkLimit = 100000;
    // The process ends inside its first read, as a crashed service would.
    bool endInRead = false;
    // The read of this number (from 1) starts with a Ctrl-C to the client that locked the scanner.
    int interruptAtRead = 0;
    // The control code (after the lock) or the unlock that starts with a Ctrl-C to the client,
    // answered once the client has answered it on its standard error.
    LONG interruptAtControl = 0;
    bool interruptAtUnlock = false;
    // The read of this number (from 1) starts with a folder made at plantedFolder, as another
    // program would make it.
    int plantAtRead = 0;
    std::filesystem::path plantedFolder;
    // Runs as the first lock is asked for, before it is granted, as another client's batch that
    // held the scanner meanwhile.
    std::function<void()> atFirstLock;
    // Set: the held call (the lock, or the open with holdOpen) sets heldCallWaiting and waits until
    // this event is set, then is answered E_FAIL, as a call still waiting when the service stops.
    HANDLE heldUntil = nullptr;
    HANDLE heldCallWaiting = nullptr;
    bool holdOpen = false;

    // What the client did: control codes with their texts, and the reads.
    std::vector<std::pair<LONG, std::u16string>> Controls()
    {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    int Reads()
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool Unlocked()
    {
        std::lock_guard lock(mutex_);
        return unlocked_;
    }

    HRESULT raw_LockScanner(LONG process, LONG* status, DWORD) override
    {
        if (auto first = std::exchange(atFirstLock, nullptr))
            first();
        if (heldUntil && !holdOpen)
            return Held();
        std::lock_guard lock(mutex_);
        client_ = process;
        *status = 2;
        return lockAnswer;
    }
    HRESULT raw_UnlockScanner(LONG* status) override
    {
        std::lock_guard lock(mutex_);
        if (interruptAtUnlock)
            InterruptAndWait();
        unlocked_ = true;
        *status = 1;
        return S_OK;
    }
    HRESULT raw_Control(LONG lCC, BSTR in, BSTR* out, VARIANT*, VARIANT* bufferOut) override
    {
        const LONG code = lCC & 0xFF;
        if (heldUntil && holdOpen && code == ZNRHAL_CC_OPEN_SCANNER)
            return Held();
        std::lock_guard lock(mutex_);
        controls_.emplace_back(code, std::u16string(platform::BstrView(in)));
        if (code == interruptAtControl)
            InterruptAndWait();
        if (code == ZNRHAL_CC_GET_SUPPORTED)
            *out = platform::AllocBstr(supportedSettings);
        if (code == ZNRHAL_CC_POLL_SENSOR) // the only sensor: paper in the feeder
            bufferOut->ulVal = feeder.empty() ? 0 : 1;
        if (code != ZNRHAL_CC_OPEN_SCANNER)
            return S_OK;
        if (busyOpens > 0) {
            --busyOpens;
            return ZNRHAL_S_IN_USE;
        }
        return openAnswer;
    }
    HRESULT raw_Read(BSTR raster, BSTR meta, LONG) override
    {
        std::lock_guard lock(mutex_);
        if (endInRead)
            std::_Exit(3);
        if (++reads_ == interruptAtRead)
            ::kill(client_, SIGINT);
        if (reads_ == plantAtRead)
            std::filesystem::create_directories(plantedFolder);
        CComPtr<IZNRVBuffer> rasterBuffer = Attached(raster);
        CComPtr<IZNRRasterBlocks> blocks;
        CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                         reinterpret_cast<void**>(&blocks));
        if (!rasterBuffer || !blocks || FAILED(blocks->put_RasterBuffer(rasterBuffer)))
            return E_FAIL;
        std::u16string operation = u"<Operation>";
        const HRESULT hr = Fill(blocks, operation);
        operation += u"</Operation>";
        if (platform::BstrView(meta) != u"None")
            WriteMetaBlock(meta, operation);
        return hr;
    }

private:
    // A Ctrl-C to the client, then up to 20 s for a word of it on its standard error (a file), or
    // for its end.
    void InterruptAndWait() const
    {
        const std::filesystem::path err = "/proc/" + std::to_string(client_) + "/fd/2";
        std::error_code error;
        const auto before = std::filesystem::file_size(err, error);
        ::kill(client_, SIGINT);
        for (int waited = 0; waited < 2000 && std::filesystem::file_size(err, error) == before; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    HRESULT Held() const
    {
        SetEvent(heldCallWaiting);
        WaitForSingleObject(heldUntil, 60000);
        return E_FAIL;
    }

    static CComPtr<IZNRVBuffer> Attached(BSTR name)
    {
        CComPtr<IZNRVBuffer> buffer;
        if (FAILED(CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer,
                                    reinterpret_cast<void**>(&buffer))) ||
            FAILED(buffer->Attach(name)))
            return nullptr;
        return buffer;
    }

    // One chunk per block until the sheet ends or the blocks run out.
    HRESULT Fill(IZNRRasterBlocks* blocks, std::u16string& operation)
    {
        CComPtr<IZNRRasterBlockDescriptor> descriptor;
        blocks->QueryInterface(IID_IZNRRasterBlockDescriptor, reinterpret_cast<void**>(&descriptor));
        if (feeder.empty() || (feeder.front().errorCode != 0 && feeder.front().sides.empty()))
            return Fail(blocks, operation);
        if (feeder.front().sides.empty()) { // a sheet that gives no image
            feeder.pop_front();
            blocks->put_State(feeder.empty() ? ZNR_BOUNDARY_JOB : ZNR_BOUNDARY_SHEET);
            return S_OK;
        }
        ULONGLONG blockSize = 0;
        blocks->get_BlockSize(&blockSize);
        for (HRESULT step = blocks->First(); step == S_OK; step = blocks->Next()) {
            FakeSheet& sheet = feeder.front();
            const FakeSide& side = sheet.sides[side_];
            const bool faulty = sheet.errorCode != 0; // its fault comes after half of its first side
            const std::size_t size = std::min<std::size_t>(
                {chunkLimit, blockSize, faulty ? side.data.size() / 2 : side.data.size() - offset_});
            BYTE* data = nullptr;
            blocks->MapBlock(0, size, &data);
            std::memcpy(data, side.data.data() + offset_, size);
            blocks->UnmapBlock(data);
            blocks->put_BytesUsed(size);
            descriptor->put_Side(side.side);
            descriptor->put_Compression(side.compression);
            descriptor->put_BitsPerPixel(side.bitsPerPixel);
            descriptor->put_Width(side.width);
            descriptor->put_BytesPerLine(side.bytesPerLine);
            descriptor->put_Pixels(side.bitsPerPixel == 24 ? 0 : 2);
            descriptor->put_LinesPerSide(side.linesPerSide);
            descriptor->put_LineOffset(side.bytesPerLine > 0 ? static_cast<LONG>(offset_ / side.bytesPerLine) : 0);
            descriptor->put_SideOrder(0);
            operation += side.side == ZNR_SIDE_BACK ? u"<Result><Address><Side>Back</Side></Address></Result>"
                                                    : u"<Result><Address><Side>Front</Side></Address></Result>";
            offset_ += size;
            LONG boundary = ZNR_BOUNDARY_IMAGE;
            if (offset_ == side.data.size()) {
                offset_ = 0;
                boundary = ++side_ < sheet.sides.size() ? ZNR_BOUNDARY_SIDE : ZNR_BOUNDARY_SHEET;
            }
            if (boundary == ZNR_BOUNDARY_SHEET) {
                side_ = 0;
                feeder.pop_front();
                if (feeder.empty())
                    boundary = ZNR_BOUNDARY_JOB;
            }
            descriptor->put_Boundary(boundary);
            blocks->put_State(boundary);
            if (faulty) {
                offset_ = 0;
                return Fail(blocks, operation);
            }
            if (boundary >= ZNR_BOUNDARY_SHEET)
                break;
        }
        return S_OK;
    }

    // The job ends with the error of the sheet in front, which leaves the feeder; the feeder
    // found empty when none is left.
    HRESULT Fail(IZNRRasterBlocks* blocks, std::u16string& operation)
    {
        const LONG code = feeder.empty() ? 7 : feeder.front().errorCode;
        if (!feeder.empty())
            feeder.pop_front();
        operation += u"<Result><ErrorCode>" + platform::FromUtf8(std::to_string(code)) +
                     u"</ErrorCode><Description>scripted</Description></Result>";
        blocks->put_State(ZNR_BOUNDARY_JOB);
        return E_FAIL;
    }

    static void WriteMetaBlock(BSTR name, const std::u16string& text)
    {
        CComPtr<IZNRVBuffer> meta = Attached(name);
        BYTE* bytes = nullptr;
        const std::uint64_t textBytes = 2 * text.size() + 2;
        if (!meta || FAILED(meta->Map(0, 40 + textBytes, &bytes)))
            return;
        const std::uint64_t header[5] = {40, textBytes, 40 + textBytes, 0, 2};
        std::memcpy(bytes, header, sizeof header);
        std::memcpy(bytes + 40, text.data(), 2 * text.size());
        std::memset(bytes + 40 + 2 * text.size(), 0, 2);
        meta->Unmap(bytes);
    }

    std::mutex mutex_;
    std::vector<std::pair<LONG, std::u16string>> controls_;
    int reads_ = 0;
    LONG client_ = 0;
    bool unlocked_ = false;
    std::size_t side_ = 0;
    std::size_t offset_ = 0;
};
