// The core commands against the emulated scanner in both command sets: the command and data
// blocks each operation puts on the wire, the window in both forms, media check, image reads,
// and what is refused before anything is sent.
#include <cstring>
#include <functional>

#include "emulated_device.h"

using device_testing::EmulatedDevice;
using emulator::LoggedCommand;
using emulator::SenseData;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Resizing a byte vector fills the new bytes with zero, so a case need only list a command up to
// its last non-zero byte. A list longer than the given size would be cut without notice.
Bytes Padded(Bytes cdb, std::size_t size)
{
    cdb.resize(size);
    return cdb;
}

// A colour window over a 2 x 3 inch area at 300 dpi, as the scan preparation builds one.
EngineWindowParameterList ColourWindow()
{
    EngineWindowParameterList list{};
    list.Length = 62;
    EngineWindow& d = list.Desc;
    d.XRes = 300;
    d.YRes = 300;
    // Positions and sizes are in 1/1200 inch: a width of 2400 is 2 inches. The length of 3601 is
    // one unit over 3 inches, and being odd it shows how scaling to a coarser base rounds.
    d.XStart = 1200;
    d.YStart = 600;
    d.Width = 2400;
    d.Length = 3601;
    d.ImageComp = 5;
    d.PixelNum = 1800; // 600 pixels of three bytes
    d.LineNum = 900;
    d.ADF = 0x80;
    d.SetCapEx1 = 0x10; // duplex
    d.Highlight = 0xF0;
    d.Shadow = 0x10;
    d.CompressType = 3;
    d.JpegQuality = 85;
    d.PagesPerJob = 2;
    return list;
}

using Operation = std::function<BOOL(CEngineInterface&)>;

// One operation with the exact blocks it must produce. The flag both selects the command set to
// bind and decides the command length the expected bytes are padded to.
struct WireCase {
    const char* what;
    bool newSet;
    Operation run;
    Bytes cdb;       // as the scanner received it, zero-padded
    Bytes dataOut;   // empty: none
};

TEST_F(EmulatedDevice, EachCommandPutsItsBlocksOnTheWire)
{
    // These are static so that the captureless lambdas below can use them. The status variable is
    // shared by both media checks, so it keeps what the later one, the SCSI form, wrote.
    static BYTE status;
    static Bytes sendBlock{0, 0, 0x02, 0x02, 0, 0, 0};
    static Bytes led(8, 0);
    led[0] = 7;
    const WireCase cases[] = {
        {"media check", true, [](auto& a) { return a.MediaCheckNew(status); }, {0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {}},
        {"reserve", true, [](auto& a) { return a.ReserveUnitNew(2); }, {0xE6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {}},
        {"release", true, [](auto& a) { return a.ReleaseUnitNew(1); }, {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}},
        {"read", true, [](auto& a) { Bytes b(20); return a.ReadNew(0xA1, b.data(), 20); },
         {0xA8, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0, 20}, {}},
        {"send", true, [](auto& a) { return a.SendNew(0x99, sendBlock.data(), 7); },
         {0xAA, 0, 0, 0, 0x99, 0, 0, 0, 0, 0, 7}, sendBlock},
        {"reset", true, [](auto& a) { return a.ResetFWNew(); }, {0xFF}, {}},
        {"media check", false, [](auto& a) { return a.MediaCheck(status, 3); }, {0x08, 0, 0, 3, 1}, {}},
        {"reserve", false, [](auto& a) { return a.ReserveUnit(2); }, {0x16, 0, 0, 0, 0, 2}, {}},
        {"release", false, [](auto& a) { return a.ReleaseUnit(1); }, {0x17, 0, 0, 0, 0, 1}, {}},
        {"read", false, [](auto& a) { Bytes b(16); return a.Read(0xA1, b.data(), 16); },
         {0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16}, {}},
        {"send", false, [](auto& a) { return a.Send(0xA4, 0x0A0D, led.data(), 8); },
         {0x2A, 0, 0xA4, 0, 0x0A, 0x0D, 0, 0, 8}, led},
        {"object position", false, [](auto& a) { return a.ObjectPosition(); }, {0x31}, {}},
        {"reset", false, [](auto& a) { return a.ResetUnit(); }, {0x00, 0, 0, 0, 0, 1}, {}},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.newSet ? " (New set)" : " (SCSI set)"));
        // Binding also clears the command log, so the log read below holds just what this one
        // operation sent.
        Bind(c.newSet);
        EXPECT_TRUE(c.run(engine_));
        const auto log = Log();
        // Exactly one command means that a successful operation asks for no sense afterwards. The
        // assertion also stops the test before the log is indexed when it is empty.
        ASSERT_EQ(log.size(), 1u);
        // New set commands arrive as 12 bytes and SCSI set commands as 10.
        EXPECT_EQ(log[0].cdb, Padded(c.cdb, c.newSet ? 12 : 10));
        EXPECT_EQ(log[0].dataOut, c.dataOut);
    }
    EXPECT_EQ(status, 0x01) << "paper present";
}

TEST_F(EmulatedDevice, ObjectPositionAndScanByCommandSet)
{
    Bind(true);
    // The New form reports success although it sends nothing, so a caller can run the same
    // sequence of steps in both command sets.
    EXPECT_TRUE(engine_.ObjectPositionNew());
    EXPECT_TRUE(Log().empty()) << "the New set has no object position";

    Bind(false);
    EXPECT_FALSE(engine_.Scan()) << "no window yet";
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_INVALID_WINDOW);
    auto list = ColourWindow();
    ASSERT_TRUE(engine_.SetWindow(list));
    // The log now holds the window command. Without this clearing, the first entry checked below
    // would be that command and not the scan.
    scanner_->model().ClearCommandLog();
    EXPECT_TRUE(engine_.Scan());
    EXPECT_EQ(Log().at(0).cdb, Padded({0x1B, 0, 0, 0, 0, 0x80}, 10));
}

TEST_F(EmulatedDevice, ScsiWindowGoesOutInWireOrderAndComesBackUnchanged)
{
    Bind(false);
    auto list = ColourWindow();
    // The list is passed as a modifiable object, so a copy taken beforehand is needed to show that
    // converting it to wire order leaves no trace in it.
    const auto before = list;
    ASSERT_TRUE(engine_.SetWindow(list));
    EXPECT_EQ(std::memcmp(&list, &before, sizeof list), 0) << "the caller's list is restored";

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    // The transfer length of 70 is the 8-byte header plus the 62-byte descriptor.
    EXPECT_EQ(log[0].cdb, Padded({0x24, 0, 0, 0, 0, 0, 0, 0, 70}, 10));
    const Bytes& wire = log[0].dataOut;
    ASSERT_EQ(wire.size(), 70u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 62}));
    // Offsets are written as 8 for the header plus the position inside the descriptor. Multi-byte
    // fields go out with the high byte first: 300 is 0x012C, so each resolution must read 01 2C.
    EXPECT_EQ(Bytes(wire.begin() + 8 + 2, wire.begin() + 8 + 6), (Bytes{0x01, 0x2C, 0x01, 0x2C})) << "resolutions";
    EXPECT_EQ(Bytes(wire.begin() + 8 + 18, wire.begin() + 8 + 22), (Bytes{0, 0, 0x0E, 0x11})) << "length 3601";
    // 1800 is 0x0708 and 900 is 0x0384. Both are two-byte fields next to each other, so swapping
    // them as one four-byte value would show up here as a wrong order.
    EXPECT_EQ(Bytes(wire.begin() + 8 + 45, wire.begin() + 8 + 49), (Bytes{0x07, 0x08, 0x03, 0x84})) << "pixels, lines";
    EXPECT_EQ(wire[8 + 25], 5) << "single bytes as they are";
    EXPECT_EQ(scanner_->model().Window(), wire);

    // A length past the descriptor is refused before anything is sent.
    scanner_->model().ClearCommandLog();
    // The list can be reused because the first call restored it. The refusal has to come from the
    // command layer itself, which the parameter error and the empty log confirm.
    list.Length = 148;
    EXPECT_FALSE(engine_.SetWindow(list));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(Log().empty());
}

TEST_F(EmulatedDevice, NewWindowBlockScalesToTheBaseResolution)
{
    Bind(true);
    // With a base of 600 against window units of 1200 per inch, positions and sizes are halved.
    // The length of 3601 gives 1800.5 and must go out as 1800, so the fraction is dropped.
    engine_.m_ulBaseResolution = 600;
    auto list = ColourWindow();
    list.Desc.ADF = 0x80 | 0x30; // bits 4 and 5 both: neither goes to the scanner
    ASSERT_TRUE(engine_.SetWindowNew(list));
    EXPECT_EQ(list.Desc.ADF, 0x80) << "cleared in the caller's list";
    // The feeder bit 0x80 survives the clearing, so the window still counts as a feeder window.
    EXPECT_FALSE(engine_.m_bNoADFWindow);

    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, Padded({0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 96}, 12));
    const Bytes& b = log[0].dataOut;
    ASSERT_EQ(b.size(), 96u);
    const Bytes head{0, 0, 2, 0, 96, 0x02, 0x58,                       // base resolution 600
                     0, 0, 0x02, 0x58, 0, 0, 0x01, 0x2C,               // x 1200 -> 600, y 600 -> 300
                     0, 0, 0x04, 0xB0, 0, 0, 0x07, 0x08,               // width 2400 -> 1200, length 3601 -> 1800
                     0x01, 0x2C, 0x01, 0x2C,                           // resolutions unscaled
                     0, 0, 0x02, 0x58, 0, 0, 0x03, 0x84, 0, 0, 0x07, 0x08, // line bytes / 3, lines, P
                     0, 0, 0, 128, 0, 4,                               // colour, duplex
                     4, 0, 85, 0, 0, 0x80, 0x80};                      // JPEG, quality, contrast and brightness 0
    // Only the first 52 bytes are compared as a block. The later fields that matter here are
    // checked one by one below, by their offsets in the 96-byte block.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + head.size()), head);
    EXPECT_EQ(b[53], 0xF0);
    EXPECT_EQ(b[54], 0x10);
    EXPECT_EQ(b[58], 2) << "pages per job";
    EXPECT_EQ(b[55], 0) << "ADF bits 3-4 carry no dropout";

    // A flatbed window, and one the scanner cannot take.
    list.Desc.ADF = 0;
    // The mark follows the latest window: an ADF byte of zero sets it, where the feeder window
    // before left it false. The background check in the New set depends on this mark.
    ASSERT_TRUE(engine_.SetWindowNew(list));
    EXPECT_TRUE(engine_.m_bNoADFWindow);
    list.Desc.ImageComp = 3;
    // This refusal ends with a scanner code, unlike the overlong SCSI descriptor, which ends with
    // the command layer's own parameter error.
    EXPECT_FALSE(engine_.SetWindowNew(list));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_INVALID_FIELD);
}

TEST_F(EmulatedDevice, NewMediaCheckWithoutPaperAsksTheUnitWhy)
{
    Bind(true);
    scanner_->model().SetAdfStatus(0);
    // The odd starting value proves that the call writes the status itself: the zero expected
    // below cannot be left over from here.
    BYTE status = 0xEE;
    EXPECT_TRUE(engine_.MediaCheckNew(status)) << "nothing wrong, just no paper";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_NO_SENSE);
    // Finding no paper costs a second command, which asks for the reason. With no unit condition
    // set, the answer is no sense, and the check still succeeds.
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[1].cdb[11], 1) << "a unit-ready sense";

    // The feeder is still empty, so the same follow-up question is asked, but now it yields a
    // condition. The check then fails with that condition's code, here the pair 0x80/0x02 for the
    // open cover.
    scanner_->model().SetUnitCondition({0x2, 0x80, 0x02});
    EXPECT_FALSE(engine_.MediaCheckNew(status));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_ADF_COVER_OPEN);
}

TEST_F(EmulatedDevice, ImageReadsEndWithTheScannersFinalSize)
{
    for (bool newSet : {true, false}) {
        SCOPED_TRACE(newSet ? "New set" : "SCSI set");
        Bind(newSet);
        engine_.m_bLongSense = true; // the SCSI set carries the image fields in the long sense
        // 250 bytes read in blocks of 100 give two full reads and a last one of 50. Each byte
        // holds its own index, so a lost, repeated or shifted block is visible.
        Bytes image(250);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i);
        scanner_->model().LoadImage({image, 600, 17, 3, 0x04});

        Bytes buffer(100);
        DWORD count = 0, width = 0, lines = 0, extra = 0, moved = 0;
        // Set to TRUE beforehand so that the FALSE expected after the read must have been written
        // by the call. The later reads leave this last argument out, which is also allowed.
        BOOL end = FALSE, optional = TRUE;
        ASSERT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved, &optional));
        EXPECT_EQ(count, 100u);
        EXPECT_FALSE(end);
        EXPECT_FALSE(optional);
        ASSERT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved));
        ASSERT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved));
        EXPECT_EQ(count, 50u);
        EXPECT_TRUE(end);
        EXPECT_EQ(moved, 50u);
        // Only the first 50 bytes belong to the last read. It must hold image bytes 200 to 249,
        // right after the two full blocks.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50), Bytes(image.begin() + 200, image.end()));
        EXPECT_EQ((std::array<DWORD, 3>{width, lines, extra}), (std::array<DWORD, 3>{600, 17, 3}));

        const auto log = Log();
        const Bytes read = newSet ? Padded({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, 12)
                                  : Padded({0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0, 100}, 10);
        EXPECT_EQ(log.at(0).cdb, read);

        scanner_->model().LoadImage({Bytes(10, 0xFF), 600, 1, 0, 0x21});
        // The previous image left this TRUE, so it is reset to make sure the blank page's own end
        // is what gets reported.
        end = FALSE;
        // A blank page makes the read return FALSE, yet the end mark and the byte count are still
        // filled in. A caller must therefore look at both before treating the failure as a lost
        // image.
        EXPECT_FALSE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved));
        EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_BLANK_PAGE);
        EXPECT_TRUE(end);
        EXPECT_EQ(count, 10u);
    }
}

// A read refused before anything is sent, right after an image end: it reports neither that end
// nor its counts.
TEST_F(EmulatedDevice, ARefusedImageReadReportsNoEarlierImageEnd)
{
    for (bool newSet : {true, false}) {
        SCOPED_TRACE(newSet ? "New set" : "SCSI set");
        Bind(newSet);
        engine_.m_bLongSense = true;
        // An image of 50 bytes is shorter than the 100 asked for, so the first read already
        // reaches its end and leaves end information behind in the command layer.
        scanner_->model().LoadImage({Bytes(50, 7), 600, 17, 3, 0x04});
        Bytes buffer(100);
        DWORD count = 0, width = 0, lines = 0, extra = 0, moved = 0;
        BOOL end = FALSE;
        ASSERT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved));
        ASSERT_TRUE(end);

        scanner_->model().ClearCommandLog();
        end = FALSE;
        // The count and moved values are left as the first read set them, so the refused call must
        // clear those two itself. The other three start at zero to show that the old size is not
        // reported again.
        width = lines = extra = 0;
        BOOL optional = TRUE;
        EXPECT_FALSE(engine_.ReadImageData(nullptr, 100, count, end, width, lines, extra, moved, &optional));
        EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_INVALID_PARAMETER);
        EXPECT_FALSE(end);
        EXPECT_FALSE(optional);
        EXPECT_EQ((std::array<DWORD, 5>{count, moved, width, lines, extra}), (std::array<DWORD, 5>{}));
        EXPECT_TRUE(Log().empty());
    }
}

TEST_F(EmulatedDevice, RefusedTransfersSendNothing)
{
    Bind(false);
    Bytes buffer(16);
    // 0x1000000 is one more than the largest length that fits in three bytes, 0xFFFFFF. The buffer
    // has just 16 bytes, so the length must be refused before any transfer begins.
    EXPECT_FALSE(engine_.Read(0xA1, buffer.data(), 0x1000000)) << "past 24 bits";
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(engine_.Send(0xA4, 0, nullptr, 8));
    EXPECT_FALSE(engine_.ReadNew(0xA1, nullptr, 20));
    // One check covers all three refusals above, including the New set read made while the SCSI
    // set is bound: a missing buffer is refused by either form.
    EXPECT_TRUE(Log().empty());

    // A data type the scanner does not know is its refusal, in step for the next command.
    EXPECT_FALSE(engine_.Read(0x77, buffer.data(), 16));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_INVALID_CDB_FIELD);
    // A refused command must still be finished properly on the wire. If the exchange were left
    // half done, this next command would fail.
    EXPECT_TRUE(engine_.TestUnitReady());
}

} // namespace
