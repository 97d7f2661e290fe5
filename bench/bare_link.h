// The bare command layer over the USB stand-in link, with no driver in between: the A4 colour
// duplex window at 300 dpi of the driver benchmarks and the image reads of the sheets in the
// feeder. What the link itself costs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "lld/device/engine_interface.h"

namespace bench_rig {

class BareLink {
public:
    explicit BareLink(const std::u16string& devicePath)
    {
        device_.SetUniqueName(devicePath);
        scanner_.m_bNewCommandSet = true;
        ok_ = device_.Open(TRUE) && scanner_.SetDevice(&device_, nullptr, 0);
    }

    bool ok() const { return ok_; }

    // Sets the A4 window (raw or JPEG); false when the scanner refuses it.
    bool SetWindow(bool jpeg)
    {
        EngineWindowParameterList list{};
        list.Length = 62;
        EngineWindow& w = list.Desc;
        w.XRes = 300;
        w.YRes = 300;
        w.Width = kWidthMils * 1200 / 1000;
        w.Length = kLengthMils * 1200 / 1000;
        w.ImageComp = 5;
        w.PixelNum = static_cast<WORD>(kWidthMils * 300 / 1000 * 3);
        const DWORD lines = kLengthMils * 300 / 1000 * 2;
        w.LineNum = static_cast<WORD>(lines & 0xFFFF);
        w.HiByteLineNum = static_cast<BYTE>(lines >> 16);
        w.SetCapEx1 = 0x10;
        w.ADF = 0x80;
        w.CompressType = jpeg ? 3 : 0;
        w.CompressArg = 2;
        return scanner_.SetWindowNew(list);
    }

    // Feeds the next sheet, reads both its sides into the buffer chunk by chunk and ejects it:
    // the bytes read, nullopt when a command failed.
    std::optional<std::size_t> ReadSheet(std::vector<BYTE>& buffer)
    {
        std::size_t bytes = 0;
        if (!scanner_.ReserveUnitNew(0)) return std::nullopt;
        for (int ended = 0; ended < 2;) {
            DWORD count = 0, width = 0, length = 0, extra = 0, moved = 0;
            BOOL end = FALSE;
            if (!scanner_.ReadImageData(buffer.data(), static_cast<DWORD>(buffer.size()), count, end, width, length,
                                        extra, moved))
                return std::nullopt;
            bytes += count;
            ended += end ? 1 : 0;
        }
        if (!scanner_.ReleaseUnitNew(0)) return std::nullopt;
        return bytes;
    }

private:
    CUSBDevice device_;
    CEngineInterface scanner_;
    bool ok_ = false;
};

} // namespace bench_rig
