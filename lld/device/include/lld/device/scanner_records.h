// The scanner's records (inquiry, sense, NVRAM, calibration format, window descriptor) in host
// order, their in-place byte-order conversions, and the mappings from the New set's own blocks.
//
// The scanner sends big-endian records; the driver keeps them in host (little-endian) order.
// The records follow the scanner's byte layout, so their fields sit at the wire offsets and
// multi-byte fields are unaligned: they are read and written by value, never by reference.
// Each Swap* function reverses the bytes of the record's multi-byte fields in place; applying it
// twice gives the record back. A valid length limits the conversion to the fields that arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "platform/types.h"

// A multi-byte record field at any offset, in host order. Converts to and from its value; holds
// no alignment requirement, so a record of them has no padding.
template <typename T>
class Unaligned {
public:
    Unaligned() = default;
    Unaligned& operator=(T value)
    {
        std::memcpy(bytes_, &value, sizeof(T));
        return *this;
    }
    operator T() const
    {
        T value;
        std::memcpy(&value, bytes_, sizeof(T));
        return value;
    }

private:
    BYTE bytes_[sizeof(T)];
};


// What the scanner is and can do (169 bytes).
struct EngineInq {
    BYTE ProductQualifier; // 6: a scanner
    BYTE RMB_DType;
    BYTE IVersion;
    BYTE AENC;
    BYTE AdditionalLength; // bytes after byte 4
    Unaligned<WORD> SIDReserved;      // not converted
    BYTE Addr;
    char VendorIdent[8]; // texts are not terminated
    char ProductIdent[16];
    char ProductReversion[4];
    BYTE Ability;
    BYTE OpticalResolution; // hundreds of dpi
    BYTE MaximumResolution; // hundreds of dpi
    BYTE ExtendedAbility;
    Unaligned<WORD> MaxGrayXRes;
    Unaligned<WORD> MaxGrayYRes;
    Unaligned<WORD> MaxColorXRes;
    Unaligned<WORD> MaxColorYRes;
    Unaligned<WORD> MaxSizeReadByDriver;
    BYTE AbilityEx1;
    BYTE AbilityEx2;
    BYTE AbilityEx3;
    BYTE LineDif;
    BYTE ColorPixelBound;
    BYTE GrayPixelBound;
    BYTE Gray4bitsPixelBound;
    BYTE LineartPixelBound;
    BYTE HalftonePixelBound;
    BYTE ErrorDiffusionPixelBound;
    BYTE ChannelsPerPixel;
    BYTE BitsPerChannel;
    BYTE ScannerType;
    BYTE HalftoneNum; // entries used in HalftoneIndex
    BYTE ErrorDiffusionNum;
    BYTE HalftoneIndex[10];
    Unaligned<WORD> MaxShadingTarget;
    Unaligned<WORD> TransparencyMaxWidth; // sizes in 1/300 inch
    Unaligned<WORD> TransparencyMaxLength;
    Unaligned<WORD> FlatbedMaxWidth;
    Unaligned<WORD> FlatbedMaxLength;
    Unaligned<WORD> ADFMaxWidth;
    Unaligned<WORD> ADFMaxLength;
    Unaligned<WORD> OpticalResEx;
    BYTE ASICShadingTableType;
    BYTE ButtonNumber;
    BYTE AbilityEx4;
    BYTE AbilityEx5;
    BYTE AbilityEx6;
    BYTE ByModelFields[32];
    BYTE AbilityEx7;
    BYTE YCbCrCapability;
    BYTE ADFHardMaxLengthHighByte;
    Unaligned<WORD> ADFHardMaxLength;
    BYTE AbilityEx8;
    Unaligned<WORD> ModelValues[6]; // bytes 134-145, not read by the driver
    BYTE Reserved146[3]; // byte 148 bit 7 is set by the New-set mapping
    BYTE AbilityEx9;
    BYTE Reserved150;
    Unaligned<WORD> Reserved151; // a 16-bit field on the wire
    BYTE AbilityEx10;
    BYTE AbilityEx11;
    BYTE AbilityEx12;
    BYTE AbilityEx13;
    BYTE AbilityEx14;
    BYTE AbilityEx15;
    BYTE AbilityEx16;
    BYTE AbilityEx17IP[4]; // as the scanner sends it, no byte-order change
    BYTE AbilityEx18;
    Unaligned<WORD> ADFMaxWidthWithOverscan;
    Unaligned<WORD> ADFOverscanOffset; // neither inquiry fills it
};

// Why the last command failed: fixed-format sense data and the scanner's own fields (32 bytes).
struct EngineSense {
    BYTE ErrorCode;
    BYTE SegNum;
    BYTE SenseKey; // key in bits 0-3; bit 5 (0x20): incorrect length (ILI)
    Unaligned<DWORD> InfoBytes;
    BYTE AddLength;
    Unaligned<DWORD> CommandInfo; // after an automatic REQUEST SENSE: bytes moved by the failed command's data phase
    BYTE ASC;
    BYTE ASCQ;
    BYTE Reserved14;
    BYTE SenseKeySpecific[3];
    Unaligned<DWORD> ASByte;          // host order in the New set; left as sent in the SCSI set
    BYTE ImageWidthHigh;   // bits 16-23 of the 24-bit image width
    Unaligned<WORD> ImageWidthLow;    // bits 0-15
    BYTE ImageLengthHigh;  // likewise for the image length
    Unaligned<WORD> ImageLengthLow;
    Unaligned<DWORD> ImageExtra;

    DWORD ImageWidth() const { return static_cast<DWORD>(ImageWidthHigh) << 16 | ImageWidthLow; }
    DWORD ImageLength() const { return static_cast<DWORD>(ImageLengthHigh) << 16 | ImageLengthLow; }
};

inline constexpr BYTE kSenseKeyMask = 0x0F;
inline constexpr BYTE kSenseIncorrectLength = 0x20;

// The scanner's non-volatile counters, dates and identity (167 bytes).
struct EngineNVMData {
    Unaligned<DWORD> PadScanCount;
    Unaligned<DWORD> ADFSingleScanCount;
    Unaligned<DWORD> ADFDuplexScanCount;
    Unaligned<DWORD> FlatbedScanCount;
    Unaligned<SHORT> LeadingEdgeFlatbed;
    Unaligned<SHORT> SideEdgeFlatbed;
    Unaligned<SHORT> LeadingEdgeADFFront;
    Unaligned<SHORT> SideEdgeADFFront;
    Unaligned<SHORT> LeadingEdgeADFRear;
    Unaligned<SHORT> SideEdgeADFRear;
    Unaligned<WORD> BornMonth; // date of manufacture
    Unaligned<WORD> BornDay;
    Unaligned<WORD> BornYear;
    Unaligned<WORD> FirstScanMonth;
    Unaligned<WORD> FirstScanDay;
    Unaligned<WORD> FirstScanYear;
    Unaligned<WORD> VerticalMagnification;
    Unaligned<WORD> HorizontalMagnification;
    BYTE CCDType;
    BYTE ScanSpeed;
    char SerialNumber[24]; // not terminated
    Unaligned<WORD> PowerSavingTime;
    BYTE AutoFeed;
    Unaligned<DWORD> RollerCount;
    Unaligned<DWORD> MultifeedCount;
    Unaligned<DWORD> JamCount;
    BYTE Reserved85;
    char IdentifyInfo[16];
    char FormalName[16];
    BYTE Reserved118[4];
    Unaligned<WORD> PowerOffTime;
    Unaligned<DWORD> Value124;
    Unaligned<DWORD> ReverseRollerCount;
    Unaligned<DWORD> PickupRollerCount;
    Unaligned<DWORD> Values136[3];
    Unaligned<WORD> ERPTime;
    Unaligned<DWORD> Value150;
    Unaligned<DWORD> FrictionRollerCount;
    Unaligned<DWORD> Value158;
    BYTE Reserved162;
    Unaligned<DWORD> CleanCounter;
};

// How the scanner wants its calibration data (32 bytes).
struct EngineCalibrationFormat {
    Unaligned<WORD> PixelsPerLine;
    BYTE BytesPerChannel;
    BYTE LineCount;
    BYTE Flag;
    BYTE Ability1;
    BYTE RedGain;
    BYTE GreenGain;
    BYTE BlueGain;
    Unaligned<WORD> RedShading;
    Unaligned<WORD> GreenShading;
    Unaligned<WORD> BlueShading;
    Unaligned<WORD> RedDarkShading;
    Unaligned<WORD> GreenDarkShading;
    Unaligned<WORD> BlueDarkShading;
    BYTE TrueGrayGain;
    Unaligned<WORD> TrueGrayShadingTarget;
    Unaligned<WORD> TrueGrayDarkShading;
    BYTE Reserved26[6];
};

// The buttons' state (16 bytes, the same in both command sets).
struct EngineButtonStatus {
    BYTE Status;
    BYTE Index[5];
    BYTE FuncNum; // the number the panel's segment display shows
    BYTE Reserved7[9];
};

// The window descriptor of one image source (147 bytes). Coordinates in 1/1200 inch. Bytes
// 71-138 are the image-processing block sent on its own; 139-146 lie beyond every SCSI
// descriptor length and feed only the New set's window block.
struct EngineWindow {
    BYTE Identify;
    BYTE Reserved;
    Unaligned<WORD> XRes;
    Unaligned<WORD> YRes;
    Unaligned<DWORD> XStart;
    Unaligned<DWORD> YStart;
    Unaligned<DWORD> Width;
    Unaligned<DWORD> Length;
    BYTE Brightness;
    BYTE Threshold;
    BYTE Contrast;
    BYTE ImageComp; // 0 bilevel, 1 dithered bilevel, 2 gray, 5 colour
    BYTE BitsPerChannel;
    Unaligned<WORD> HalftoneNum;
    BYTE RIF;
    Unaligned<WORD> BitOrder;
    BYTE CompressType;
    BYTE CompressArg;
    Unaligned<WORD> wPaperLength;
    BYTE Reserved2[4];
    BYTE VendorSP;
    BYTE VSPLength;
    BYTE ADF;
    BYTE Highlight;
    BYTE Shadow;
    Unaligned<WORD> PixelNum; // bytes per line, low 16 bits
    Unaligned<WORD> LineNum;  // lines, low 16 bits
    BYTE UseTrans;
    BYTE IRExposureFactor;
    Unaligned<WORD> RExposure;
    Unaligned<WORD> GExposure;
    Unaligned<WORD> BExposure;
    BYTE SetCapEx1;
    BYTE AutofocusLinesPerSteps;
    BYTE HiBytePixelNum;
    BYTE HiByteLineNum;
    BYTE BackgroundLines;
    BYTE PagesPerJob;
    BYTE MFDenable;
    signed char MFDlevel;
    BYTE JpegQuality;
    BYTE Reserved66[12];
    BYTE BlurLevel;
    BYTE SharpenLevel;
    BYTE BackgroundRemovalLevel;
    BYTE BlankPageLevel;
    BYTE Reserved82[3];
    BYTE TextEnhancement;
    BYTE AutoRotate;
    BYTE CropMode;
    BYTE Reserved88[8];
    BYTE Rotation;
    BYTE Reserved97[12];
    BYTE MoireRemoval;
    BYTE Reserved110[29];
    Unaligned<DWORD> FeederFlags;
    Unaligned<DWORD> ExpectedLines;
};

// The SET WINDOW parameter list: a zero header, the descriptor length and the descriptor.
struct EngineWindowParameterList {
    BYTE Reserved[6];
    Unaligned<WORD> Length; // descriptor bytes that are sent
    EngineWindow Desc;
};


static_assert(sizeof(EngineInq) == 169);
static_assert(sizeof(EngineSense) == 32);
static_assert(sizeof(EngineNVMData) == 167);
static_assert(sizeof(EngineCalibrationFormat) == 32);
static_assert(sizeof(EngineWindow) == 147);
static_assert(sizeof(EngineButtonStatus) == 16);
static_assert(sizeof(EngineWindowParameterList) == 155);
static_assert(offsetof(EngineInq, AbilityEx17IP) == 160 && offsetof(EngineInq, ADFOverscanOffset) == 167);
static_assert(offsetof(EngineSense, ImageExtra) == 28);
static_assert(offsetof(EngineNVMData, CleanCounter) == 163 && offsetof(EngineNVMData, RollerCount) == 73);
static_assert(offsetof(EngineWindow, MoireRemoval) == 109 && offsetof(EngineWindow, FeederFlags) == 139);

// Byte-order conversions between wire and host order, in place and self-inverse. Only fields that
// lie wholly within validLength bytes of the record are converted; the rest keep their bytes.
void SwapEngineInq(EngineInq& record, std::size_t validLength = sizeof(EngineInq));
void SwapEngineSense(EngineSense& record, std::size_t validLength = sizeof(EngineSense));
void SwapEngineNVMData(EngineNVMData& record, std::size_t validLength = sizeof(EngineNVMData));
void SwapCalibrationFormat(EngineCalibrationFormat& record,
                           std::size_t validLength = sizeof(EngineCalibrationFormat));
// The SCSI set's window list: the descriptor length and the descriptor's wire fields.
void SwapWindowParameterList(EngineWindowParameterList& list);

// ---- The New command set's blocks ---------------------------------------------------------

inline constexpr std::size_t kNewSenseBlockSize = 44;
inline constexpr std::size_t kNewWindowBlockSize = 96;
inline constexpr std::size_t kNewNvramSendBlockSize = 174;
inline constexpr std::size_t kNewNvramHeaderSize = 5;

// What the New-set inquiry block says beyond the record: the command layer's capability flags
// and the background levels.
struct NewInquiryCapabilities {
    bool ultrasonicSensorControl = false;
    bool multifeedOption = false;
    bool postImprinter = false;
    bool trayHeightSupported = false;
    bool multifeedFlag2 = false;
    std::array<BYTE, 9> backgroundLevels{};
};

// Maps the New-set inquiry block (wire order, as received) into a record, which is cleared first.
// Offsets and texts are bounded by what arrived and by the block's own length; bytes that did
// not arrive read as zero.
NewInquiryCapabilities MapNewInquiryBlock(std::span<const BYTE> block, EngineInq& record);

// What the New-set window block takes from the command layer besides the descriptor.
struct NewWindowContext {
    DWORD baseResolution = 1200; // coordinates are scaled from 1/1200 inch to this unit
    bool multifeedOption = false;
    bool multifeedFlag2 = false;
};

// The New set's 96-byte window block, in wire order, built from a descriptor in host order.
std::array<BYTE, kNewWindowBlockSize> BuildNewWindowBlock(const EngineWindow& window, const NewWindowContext& context);

// Builds the sense record from the New-set sense block (wire order, as received; missing bytes
// read as zero). Every other byte of the record is zero.
EngineSense MapNewSenseBlock(std::span<const BYTE> block);

// The NVRAM block the New set writes: header and the record in wire order.
std::array<BYTE, kNewNvramSendBlockSize> BuildNewNvramSendBlock(const EngineNVMData& record);

// Where the New set's NVRAM read block keeps its record, from the first five bytes.
struct NewNvramLayout {
    std::size_t blockLength = 0;  // bytes of the whole block
    std::size_t recordOffset = 0; // where the record starts
    bool HasRecord() const { return blockLength > kNewNvramHeaderSize; }
};
// Nullopt when fewer than five bytes arrived.
std::optional<NewNvramLayout> ParseNewNvramHeader(std::span<const BYTE> header);

// The record from a whole NVRAM read block, in host order; record bytes beyond what arrived are zero.
EngineNVMData RecordFromNewNvramBlock(std::span<const BYTE> block, const NewNvramLayout& layout);
