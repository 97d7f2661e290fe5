// The data-source session: capability values, the source's containers, opening, units, the
// manager callback and the result words, against the stand-in source.
#include <memory>

#include "bridge_fixture.h"
#include "ds_connection.h"
#include "platform/global_memory.h"

namespace {

using namespace hwbridge;
using namespace twain;
using bridge_testing::Fixed;

// A CapValue is a raw number plus a flag for fixed point. Fixed values have 16 fraction bits, so
// 0.5 is stored as 32768 and 1 as 65536. Both the raw number and the flag of each result are
// checked, since a right number under the wrong flag would be read as another value.
TEST(CapValueTest, ArithmeticFollowsTheFlags)
{
    struct Case {
        CapValue value;
        std::int64_t raw;
        bool fixed;
    };
    const CapValue one = CapValue::FixedRaw(Fixed(1));
    const CapValue half = CapValue::FixedRaw(Fixed(0.5));
    // Traced in raw numbers: 3 + 0.5 is 196608 + 32768 = 229376. Half times half is 1073741824,
    // shifted back by 16 to 16384. One by half is 4294967296 / 32768 = 131072, which is 2. Integer
    // division drops the fraction, so 7 / 2 gives 3, and division by zero gives 0 instead of
    // trapping.
    const Case cases[] = {
        {CapValue::Integer(3) + half, Fixed(3.5), true},   // the integer moves into fixed point
        {half - CapValue::Integer(1), Fixed(-0.5), true},
        {half * half, Fixed(0.25), true},                   // both fixed: the product is shifted back
        {half * CapValue::Integer(3), Fixed(1.5), true},
        {CapValue::Integer(7) / CapValue::Integer(2), 3, false},
        {one / CapValue::Integer(4), Fixed(0.25), true},
        {CapValue::Integer(1) / half, Fixed(2), true},      // integer by fixed: shifted by 32
        {half / half, Fixed(1), true},
        {CapValue::Integer(5) / CapValue::Integer(0), 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.Raw(), c.raw);
        EXPECT_EQ(c.value.IsFixed(), c.fixed);
    }
    // Halves round upward, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
    EXPECT_EQ(CapValue::FixedRaw(Fixed(2.5)).ToInt32(), 3);
    EXPECT_EQ(CapValue::FixedRaw(Fixed(-2.5)).ToInt32(), -2);
    // Narrowing to 16 bits keeps the low half and does not clamp.
    EXPECT_EQ(CapValue::Integer(0x12345).ToInt16(), 0x2345);
    // In a TW_FIX32 the fraction is unsigned and is added to the whole part, so -1.5 is written as
    // -2 plus 0x8000 / 65536.
    EXPECT_EQ(CapValue::FromFix32({-2, 0x8000}).Raw(), Fixed(-1.5));
    const TW_FIX32 back = CapValue::FixedRaw(Fixed(-1.5)).ToFix32();
    EXPECT_EQ(back.Whole, -2);
    EXPECT_EQ(back.Frac, 0x8000);
    EXPECT_FALSE(CapValue::Integer(1) < CapValue::FixedRaw(1)); // raw integers, flags ignored
}

class DsSessionTest : public bridge_testing::BridgeTest {
protected:
    // A session opened as the adapter opens one, under identifier 1.
    std::uint32_t Open(const std::u16string& path = bridge_testing::DataSourcePath())
    {
        session_ = std::make_unique<DsConnection>();
        session_->AppIdentity().Id = 1;
        session_->AppIdentity().SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
        // In TWAIN's numbering state 3 means the manager is open and no source is. OpenDS starts
        // from there and reaches state 4 on success.
        session_->SetState(3);
        return session_->OpenDS(&path);
    }
    void TearDown() override
    {
        // Only a session in state 4 or higher has a source to close. A failed open stays at 3, and
        // a test that never called Open has no session at all.
        if (session_ && session_->State() >= 4)
            session_->CloseDS();
    }
    std::unique_ptr<DsConnection> session_;
};

TEST_F(DsSessionTest, OpensWithEntryPointsNativeTransferAndInches)
{
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(session_->State(), 4);
    EXPECT_EQ(session_->DsIdentity().Id, 1u); // the source's identity carries the application's id
    EXPECT_EQ(session_->Units(), TWUN_INCHES);
    ASSERT_EQ(Logged(DAT_ENTRYPOINT, MSG_SET).size(), 1u);
    // The source's progress indicators must be switched off once, with the value 0.
    auto indicators = Logged(DAT_CAPABILITY, MSG_SET, CAP_INDICATORS);
    ASSERT_EQ(indicators.size(), 1u);
    EXPECT_EQ(indicators[0].values, std::vector<std::int64_t>{0});
    EXPECT_EQ(Ds().GetCapability(ICAP_XFERMECH).currentIndex, 0u); // TWSX_NATIVE
    EXPECT_EQ(Ds().OpenSessions(), 1);
}

TEST_F(DsSessionTest, OpenFailuresAnswerTheirWordsAndReleaseTheLibrary)
{
    EXPECT_EQ(Open(platform::WindowsPath(Q480_NOT_A_DS_FILE)), kResultSeqError); // no DS_Entry
    EXPECT_EQ(Open(u"C:\\missing\\q480.ds"), kResultSeqError);

    // This failure lasts until it is reset with 0 below, whereas a fault from AddFault is used up
    // by the call it hits; otherwise the last open here could not get past MSG_OPENDS.
    Ds().SetOpenFailure(TWCC_CHECKDEVICEONLINE);
    EXPECT_EQ(Open(), kResultCheckDeviceOnline); // the source's condition, not a sequence error
    EXPECT_EQ(Ds().OpenSessions(), 0);

    Ds().SetOpenFailure(0);
    // The last field makes the source throw instead of returning a code, and a throw is answered
    // with kResultBummer.
    Ds().AddFault({DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 0, 0, true});
    EXPECT_EQ(Open(), kResultBummer);

    Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, CAP_INDICATORS, TWCC_BADVALUE});
    // The result word has the source's condition in its high half and the return code in its low
    // half: TWCC_BADVALUE is 10, or 0xA, and TWRC_FAILURE is 1.
    EXPECT_EQ(Open(), 0xA0001u);
    // Here the source had opened before the capability was refused, so the failed open must also
    // close it again.
    EXPECT_EQ(session_->State(), 3);
    EXPECT_EQ(Ds().OpenSessions(), 0);
}

TEST_F(DsSessionTest, IndicatorsTheSourceDoesNotKnowAreTolerated)
{
    // The capability is read, changed and written back so that only its support changes. Not
    // knowing the capability is accepted, unlike the bad value in the test above, which fails the
    // open.
    twainds::Capability indicators = Ds().GetCapability(CAP_INDICATORS);
    indicators.unsupported = true;
    Ds().SetCapability(CAP_INDICATORS, indicators);
    EXPECT_EQ(Open(), 0u);
}

TEST_F(DsSessionTest, CentimetreSourceTalksInchesToTheBridge)
{
    Ds().SetUnits(TWUN_CENTIMETERS); // inches refused; pixels listed before centimetres
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(session_->Units(), TWUN_CENTIMETERS);

    CapValue value;
    std::uint16_t type = 0;
    // A length is divided by 2.54: 21.59 / 2.54 is 8.5 inches. A resolution is multiplied instead:
    // 118.11 * 2.54 is 299.9994, which rounds to 300. Comparing within a tolerance allows for the
    // steps of fixed point.
    ASSERT_EQ(session_->GetCapCurrent(ICAP_PHYSICALWIDTH, value, type), 0u); // 21.59 cm
    EXPECT_NEAR(value.Raw() / 65536.0, 8.5, 0.001);
    ASSERT_EQ(session_->GetCapCurrent(ICAP_XRESOLUTION, value, type), 0u); // 118.11 per cm
    EXPECT_EQ(value.ToInt32(), 300);

    // Written, a resolution goes per centimetre and a length in centimetres, whole numbers
    // sent as TWTY_FIX32 included; only TWTY_FIX32 items are converted.
    ASSERT_EQ(session_->SetCapOneValue(OneValue(ICAP_XRESOLUTION, TWTY_FIX32, CapValue::Integer(300))), 0u);
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, ICAP_XRESOLUTION).back().values,
              std::vector<std::int64_t>{Fixed(300 / 2.54)});
    // The 2 inches leave as 2 * 2.54 = 5.08 centimetres.
    ASSERT_EQ(session_->SetCapOneValue(OneValue(ICAP_PHYSICALHEIGHT, TWTY_FIX32, CapValue::Integer(2))), 0u);
    EXPECT_NEAR(Logged(DAT_CAPABILITY, MSG_SET, ICAP_PHYSICALHEIGHT).back().values.at(0) / 65536.0, 5.08, 0.001);
    // Sent as TWTY_UINT16 the 300 goes out unconverted and the source refuses it. The log records
    // refused sets as well, which is how the unconverted number can be checked.
    ASSERT_EQ(session_->SetCapOneValue(OneValue(ICAP_YRESOLUTION, TWTY_UINT16, CapValue::Integer(300))), 0xA0001u);
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, ICAP_YRESOLUTION).back().values, std::vector<std::int64_t>{300});
}

TEST_F(DsSessionTest, ContainersDecodeByKindAndItemType)
{
    ASSERT_EQ(Open(), 0u);
    struct Case {
        const char* what;
        twainds::Capability capability;
        // The result expected from reading the current value; current is compared only when this
        // is 0. The values field belongs to the separate listing call, which can succeed where the
        // current value fails and the other way round.
        std::uint32_t currentResult;
        std::int64_t current;
        std::vector<std::int64_t> values;
    };
    auto make = [](std::uint16_t type, std::uint16_t kind, std::vector<std::int64_t> values, std::uint32_t index = 0) {
        twainds::Capability capability;
        capability.itemType = type;
        capability.kind = kind;
        capability.values = std::move(values);
        capability.currentIndex = index;
        capability.wholeOnGetCurrent = true;
        return capability;
    };
    twainds::Capability range = make(TWTY_INT32, TWON_RANGE, {});
    range.minimum = 10;
    range.maximum = 40;
    range.step = 10;
    range.current = 20;
    // A current value of 50 lies above the maximum of 40. It is still answered as the current
    // value, but the range then lists nothing.
    twainds::Capability badRange = range;
    badRange.current = 50;
    // The pairs show the rules: the same 16 bits give -1 or 65535 depending on the item type, a
    // boolean 5 is reduced to 1, and an index past the items loses the current value but not the
    // list. An array's current value is its first item.
    const Case cases[] = {
        {"int16 -1 one value", make(TWTY_INT16, TWON_ONEVALUE, {-1}), 0, -1, {-1}},
        {"uint16 one value", make(TWTY_UINT16, TWON_ONEVALUE, {0xFFFF}), 0, 0xFFFF, {0xFFFF}},
        {"int8 array", make(TWTY_INT8, TWON_ARRAY, {-3, 4}), 0, -3, {-3, 4}},
        {"bool array", make(TWTY_BOOL, TWON_ARRAY, {5}), 0, 1, {1}},
        {"empty array", make(TWTY_UINT16, TWON_ARRAY, {}), kResultBadValue, 0, {}},
        {"enumeration", make(TWTY_UINT32, TWON_ENUMERATION, {7, 8, 9}, 2), 0, 9, {7, 8, 9}},
        {"index past the items", make(TWTY_UINT32, TWON_ENUMERATION, {7}, 3), kResultBadValue, 0, {7}},
        {"range", range, 0, 20, {10, 20, 30, 40}},
        {"current outside the range", badRange, 0, 50, {}},
        {"frame items", make(TWTY_FRAME, TWON_ONEVALUE, {1}), kResultBadValue, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ICAP_THRESHOLD is only a carrier; each round replaces the whole capability under the
        // same open session.
        Ds().SetCapability(ICAP_THRESHOLD, c.capability);
        CapValue current;
        std::uint16_t type = 0;
        EXPECT_EQ(session_->GetCapCurrent(ICAP_THRESHOLD, current, type), c.currentResult);
        if (c.currentResult == 0) {
            EXPECT_EQ(current.Raw(), c.current);
        }
        std::vector<CapValue> values;
        const std::uint32_t listed = session_->GetCapValues(ICAP_THRESHOLD, values, type);
        std::vector<std::int64_t> raws;
        for (CapValue v : values)
            raws.push_back(v.Raw());
        EXPECT_EQ(raws, c.values);
        // The listing succeeds exactly when it has something to give, so a caller never gets
        // success with an empty list.
        EXPECT_EQ(listed == 0, !c.values.empty());
    }
    EXPECT_EQ(platform::GlobalBlockCount(), 0u); // every container freed
}

TEST_F(DsSessionTest, StringsAndTheirLengths)
{
    ASSERT_EQ(Open(), 0u);
    std::vector<std::string> texts;
    int current = 0;
    std::uint16_t type = 0;
    ASSERT_EQ(session_->GetCapStrings(CUSTCAP_SCANSOURCE, texts, current, type), 0u);
    EXPECT_EQ(texts, (std::vector<std::string>{"ADF Front", "ADF Duplex"}));
    EXPECT_EQ(current, 0);
    EXPECT_EQ(session_->SetCapString(CUSTCAP_SCANSOURCE, TWTY_STR255, "ADF Duplex"), 0u);
    std::string text;
    ASSERT_EQ(session_->GetCapStringCurrent(CUSTCAP_SCANSOURCE, text, type), 0u);
    EXPECT_EQ(text, "ADF Duplex");
    // One character more than TWTY_STR32 allows is refused, not cut.
    EXPECT_EQ(session_->SetCapString(ICAP_HALFTONES, TWTY_STR32, std::string(33, 'x')), kResultSeqError);
    EXPECT_EQ(session_->SetCapString(ICAP_HALFTONES, TWTY_UINT16, "x"), kResultBadValue);
    CapValue value;
    // Each reader refuses the other's kind: the text reader a numeric capability, the number
    // reader a string one.
    EXPECT_EQ(session_->GetCapStringCurrent(ICAP_PIXELTYPE, text, type), kResultBadValue);
    EXPECT_EQ(session_->GetCapCurrent(CUSTCAP_SCANSOURCE, value, type), kResultBadValue);
}

TEST_F(DsSessionTest, FailuresCarryTheSourceConditionAndExceptionsTheirOwnWord)
{
    ASSERT_EQ(Open(), 0u);
    Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, ICAP_CONTRAST, TWCC_CAPSEQERROR});
    // TWCC_CAPSEQERROR is 15, so the word is 0xF in the high half over the failure code 1.
    EXPECT_EQ(session_->SetCapOneValue(OneValue(ICAP_CONTRAST, TWTY_FIX32, CapValue::Integer(1))), 0xF0001u);
    Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, ICAP_CONTRAST, 0, true});
    CapValue value;
    std::uint16_t type = 0;
    EXPECT_EQ(session_->GetCapCurrent(ICAP_CONTRAST, value, type), kResultBummer);
    // 0x20 is not a TWAIN item type, so there is no size or layout to send the value in.
    EXPECT_EQ(session_->SetCapOneValue(OneValue(ICAP_CONTRAST, 0x20, CapValue::Integer(1))), kResultBadValue);
    EXPECT_EQ(session_->ImageMemXfer(*std::make_unique<TW_IMAGEMEMXFER>()), kResultSeqError); // state 4
}

TEST_F(DsSessionTest, TransferCountIsProbedAndRestored)
{
    ASSERT_EQ(Open(), 0u);
    twainds::Capability count = Ds().GetCapability(CAP_XFERCOUNT);
    // The source lists only the count 1, so the three values expected below must come from trying
    // counts on it. The last check makes sure the original count is back afterwards; otherwise a
    // later job would run with a probed one.
    count.values = {1};
    Ds().SetCapability(CAP_XFERCOUNT, count);
    std::vector<CapValue> values;
    std::uint16_t type = 0;
    EXPECT_EQ(session_->GetCapValues(CAP_XFERCOUNT, values, type), 0u);
    EXPECT_EQ(type, TWTY_INT16);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(Ds().GetCapability(CAP_XFERCOUNT).values, std::vector<std::int64_t>{1});
}

TEST_F(DsSessionTest, CallbackReachesOnlyMappedSessions)
{
    auto session = std::make_unique<DsConnection>();
    // The map takes ownership of the session, so this plain pointer is good only until the Erase
    // at the end.
    DsConnection* mapped = session.get();
    const std::int32_t id = ds_connection_map::Insert(std::move(session));
    ASSERT_GE(id, 1);
    mapped->SetState(5);
    const TW_ENTRYPOINT manager = ManagerEntryPoints();
    // One 32-bit size field and five function pointers of 4 bytes each make 24.
    EXPECT_EQ(manager.Size, 24u);
    TW_IDENTITY source{};
    TW_IDENTITY other{};
    // No session has this identifier. Its message is answered with success but must leave the
    // mapped session in state 5.
    other.Id = static_cast<TW_UINT32>(id + 100);
    EXPECT_EQ(manager.DSM_Entry(&source, &other, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(mapped->State(), 5);
    EXPECT_EQ(manager.DSM_Entry(nullptr, &other, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    TW_IDENTITY app{};
    app.Id = static_cast<TW_UINT32>(id);
    // A mapped application is not enough: a capability request is not a notification, so the
    // callback refuses it.
    EXPECT_EQ(manager.DSM_Entry(&source, &app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, nullptr), TWRC_FAILURE);
    // In this form the message travels in the callback structure, and the operation itself only
    // says that a callback is invoked. It moves the session from 5 to 6.
    TW_CALLBACK callback{nullptr, 0, static_cast<TW_INT16>(MSG_XFERREADY)};
    EXPECT_EQ(manager.DSM_Entry(&source, &app, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback),
              TWRC_SUCCESS);
    EXPECT_EQ(mapped->State(), 6);
    EXPECT_EQ(mapped->LastMessage(), MSG_XFERREADY);
    EXPECT_EQ(manager.DSM_MemAllocate(0), nullptr);
    ds_connection_map::Erase(id);
    EXPECT_FALSE(ds_connection_map::Contains(id));
}

TEST_F(DsSessionTest, EndTransferWithNoPagesLeftReturnsToEnabled)
{
    ASSERT_EQ(Open(), 0u);
    HANDLE event = nullptr;
    Ds().SetDelivery(twainds::Delivery::InsideEnable);
    // The stand-in's callback needs a mapped session; this test drives the states itself.
    ASSERT_EQ(session_->EnableDS(event), 0u);
    // State 6, transfer ready, is where a transfer can be ended.
    session_->SetState(6);
    // Both start at values the call must change, so an output it left alone would be caught.
    bool more = true;
    std::uint32_t endOfJob = 9;
    ASSERT_EQ(session_->EndXfer(more, endOfJob), 0u);
    EXPECT_FALSE(more);
    EXPECT_EQ(endOfJob, 0u);
    EXPECT_EQ(session_->State(), 5);
    // TWAIN goes down one state at a time, so the source is disabled here before TearDown closes
    // it.
    EXPECT_EQ(session_->DisableDS(), 0u);
}

} // namespace
