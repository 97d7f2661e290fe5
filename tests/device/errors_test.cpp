// Sense data to scanner codes, the codes' texts, and the hexadecimal dump of trace lines.
#include "lld/device/scanner_errors.h"

#include <gtest/gtest.h>

#include "support/hex_dump.h"

namespace {

// The key byte is stored as given, high bits included, so cases can check that the conversion
// looks at the low four bits only: 0xF6 must act like key 6.
EngineSense Sense(BYTE keyByte, BYTE asc, BYTE ascq)
{
    EngineSense sense{};
    sense.SenseKey = keyByte;
    sense.ASC = asc;
    sense.ASCQ = ascq;
    return sense;
}

TEST(SenseToScannerError, KeysGiveBaseCodesAndListedPairsOverrideThem)
{
    struct Case {
        BYTE key, asc, ascq;
        DWORD code;
    };
    // The expected codes are written as plain numbers, so a changed constant is noticed too. Key 6
    // alone gives 0, the code whose text is OK, but with the pair 0x29/0x00 it gives 32. Key 0
    // alone gives 29 and not 0, so a caller cannot take zero to mean that there was no sense.
    const Case cases[] = {
        // the key alone, with a pair that is not listed
        {0x0, 0, 0, 29}, {0x1, 0, 0, 1}, {0x2, 0, 0, 3}, {0x3, 0, 0, 2}, {0x4, 0, 0, 19}, {0x5, 0, 0, 21},
        {0x6, 0, 0, 0}, {0x7, 0, 0, 1}, {0x8, 0, 0, 1}, {0x9, 0, 0, 55}, {0xA, 0, 0, 1}, {0xB, 0, 0, 31},
        {0xC, 0, 0, 1}, {0xF, 0, 0, 1},
        // the high bits of the key byte (ILI 0x20 among them) do not change the key
        {0x23, 0, 0, 2}, {0xF6, 0, 0, 0}, {0x20, 0, 0, 29},
        // listed pairs decide, whatever the key
        {0x3, 0x80, 0x01, 8}, {0x0, 0x80, 0x02, 4}, {0x2, 0x80, 0x03, 7}, {0x3, 0x80, 0x04, 61},
        {0x3, 0x80, 0x05, 10}, {0x3, 0x80, 0x1D, 78}, {0x3, 0x80, 0x21, 68}, {0x3, 0x80, 0x25, 73},
        {0x2, 0x80, 0x00, 54}, {0x2, 0x90, 0x00, 54}, {0x5, 0x20, 0x00, 56}, {0x5, 0x24, 0x00, 57},
        {0x5, 0x25, 0x00, 58}, {0x5, 0x26, 0x00, 12}, {0x5, 0x26, 0x01, 14}, {0x5, 0x2C, 0x00, 14},
        {0x5, 0x26, 0x02, 15}, {0x5, 0x2C, 0x02, 33}, {0x5, 0x1A, 0x00, 13}, {0x6, 0x29, 0x00, 32},
        {0xB, 0x00, 0x06, 30}, {0x4, 0x44, 0x00, 37}, {0x4, 0x44, 0x01, 59}, {0x4, 0x44, 0x02, 60},
        {0x4, 0x44, 0x03, 35}, {0x4, 0x47, 0x00, 38}, {0x4, 0x49, 0x00, 39}, {0x4, 0x60, 0x00, 40},
        {0x4, 0x60, 0x01, 41}, {0x4, 0x60, 0x02, 42}, {0x4, 0x62, 0x00, 43}, {0x4, 0xA0, 0x01, 46},
        {0x4, 0x15, 0x01, 47}, {0x4, 0x15, 0x02, 48}, {0x4, 0x15, 0x03, 49}, {0x4, 0x15, 0x04, 50},
        {0x5, 0x3D, 0x00, 51}, {0x5, 0x43, 0x00, 52}, {0x6, 0x2F, 0x00, 34}, {0x4, 0x80, 0x08, 44},
        {0x4, 0x80, 0x09, 45}, {0x3, 0x80, 0x06, 62}, {0x3, 0x80, 0x07, 63}, {0x3, 0x80, 0x0A, 64},
        {0x3, 0x80, 0x0B, 65}, {0x3, 0x80, 0x0C, 66},
        // a listed ASC with an unlisted ASCQ falls back to the key
        {0x3, 0x80, 0x0D, 2}, {0x3, 0x80, 0x22, 2}, {0x2, 0x90, 0x01, 3}, {0x5, 0x2C, 0x01, 21},
        {0x4, 0xA0, 0x00, 19},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SenseToScannerError(Sense(c.key, c.asc, c.ascq)), c.code)
            << std::hex << "key " << int(c.key) << " pair " << int(c.asc) << "/" << int(c.ascq);
}

TEST(GetScannerErrorString, TextsAsUsersKnowThem)
{
    // The spelling of these texts is part of what is checked, so correcting a word in the table
    // makes this test fail. Codes 5, 69 and 77 are gaps between known codes and 0x8003 lies just
    // past the last one; all four must give the fallback text.
    const std::pair<DWORD, std::u16string> cases[] = {
        {0, u"OK"},
        {29, u"No Sense Information"},
        {39, u"SCSI Messge Error"},
        {61, u"An error occured while scanning a long document."},
        {65, u"Mutli ADF Paper End Start"},
        {0x8000, u"Cannot connect to the scanner."},
        {0x8001, u"Timeout Expired"},
        {0x8002, u"Driver Crashed"},
        {5, u"Unknown Error Code"},
        {69, u"Unknown Error Code"},
        {77, u"Unknown Error Code"},
        {0x8003, u"Unknown Error Code"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetScannerErrorString(code), text) << code;

    // Several codes share one text, so a text cannot be turned back into a code. Anything that
    // needs to tell codes 40, 41 and 42 apart must keep the number.
    EXPECT_EQ(GetScannerErrorString(70), GetScannerErrorString(10));
    EXPECT_EQ(GetScannerErrorString(40), GetScannerErrorString(41));
    EXPECT_EQ(GetScannerErrorString(40), GetScannerErrorString(42));
    EXPECT_EQ(GetScannerErrorString(59), GetScannerErrorString(60));
    // Two unknown codes would also have equal texts, so this makes sure that the match between 70
    // and 10 is a real text and not the fallback.
    EXPECT_NE(GetScannerErrorString(10), u"Unknown Error Code");
}

TEST(HexDumpBytes, ShowsAtMostTenBytes)
{
    // The tenth value is 0xAB, which shows upper-case digits at the last place that is still
    // printed. The two bytes after it must never appear.
    const BYTE bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAB, 11, 12};
    EXPECT_EQ(HexDumpBytes(bytes, 3), u"0x01,0x02,0x03");
    EXPECT_EQ(HexDumpBytes(bytes, 10), u"0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0xAB");
    // The mark for omitted bytes appears only when something was left out: ten bytes are shown in
    // full without it, while twelve show the same ten followed by it.
    EXPECT_EQ(HexDumpBytes(bytes, 12), u"0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0xAB (...)");
    EXPECT_EQ(HexDumpBytes(bytes, 0), u"");
    // A missing buffer gives an empty text even with a length above zero, so a trace line can be
    // written before the buffer has been checked.
    EXPECT_EQ(HexDumpBytes(nullptr, 4), u"");
}

} // namespace
