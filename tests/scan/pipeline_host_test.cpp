// The pipeline host over the in-process HAL and a stand-in HAL service in this process:
// cancelling keeps a sheet that was read to its end and drops one cut at the blocks' end; a sheet
// read again holds the new pages only; an interleaved stream that is not two sides of one length
// is refused.
#include <gtest/gtest.h>

#include "fake_scan_service.h"
#include "pipeline/pipeline_host.h"
#include "registered_servers.h"
#include "temp_machine_root.h"

namespace {

constexpr CLSID CLSID_ServiceClass0{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};
constexpr CLSID CLSID_InProc{0xD46D706A, 0x8502, 0x43BA, {0x84, 0x79, 0xCC, 0x17, 0x9F, 0x74, 0xD4, 0x40}};

class ServiceClass : public platform::ComObjectRoot, public IClassFactory {
public:
    using Interfaces = platform::InterfaceMap<IClassFactory>;
    FakeScanService* service = nullptr;
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override { return service->QueryInterface(iid, object); }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

FakeSide Side(std::size_t bytes, BYTE value = 7)
{
    FakeSide side;
    side.width = 100;
    side.bytesPerLine = 300;
    side.data.assign(bytes, value);
    return side;
}

class PipelineHostTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("scanhalinproc.so"), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
        service_.Attach(platform::ComObject<FakeScanService>::New(nullptr));
        auto* classObject = platform::ComObject<ServiceClass>::New(nullptr);
        classObject->service = service_.Get();
        classObject_.Attach(static_cast<IClassFactory*>(classObject));
        ASSERT_EQ(CoRegisterClassObject(CLSID_ServiceClass0, classObject_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie_),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL,
                                   reinterpret_cast<void**>(&hal_)),
                  S_OK);
        CComBSTR request(u"<HAL_CLSID>{8AB65351-0AD9-4D29-974E-80B09D464EA5}</HAL_CLSID>");
        CComBSTR answer;
        VARIANT in;
        VARIANT out;
        VariantInit(&in);
        VariantInit(&out);
        ASSERT_EQ(hal_->raw_Control(ZNRHAL_CC_OPEN_SCANNER, request, &answer, &in, &out), S_OK);
        LONG status = 0;
        ASSERT_EQ(hal_->raw_LockScanner(1, &status, 500), S_OK);
        ASSERT_EQ(pipeline::PipelineHost::Create(hal_, 1000, 4, host_), S_OK);
        ASSERT_EQ(host_->Configure(u"<Scanner/>"), S_OK);
        service_->chunkLimit = 1000;
    }
    void TearDown() override
    {
        host_.reset();
        hal_.Release();
        CoRevokeClassObject(cookie_);
        service_.Release();
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    CComPtr<platform::ComObject<FakeScanService>> service_;
    CComPtr<IClassFactory> classObject_;
    DWORD cookie_ = 0;
    CComPtr<IZNRHAL> hal_;
    std::unique_ptr<pipeline::PipelineHost> host_;
};

TEST_F(PipelineHostTest, ASheetReadToItsEndIsKeptWhenTheJobIsCancelled)
{
    service_->feeder = {{{Side(3000)}}, {{Side(3000)}}};
    host_->Cancel();
    pipeline::Sheet sheet;
    pipeline::ReadError error;
    EXPECT_EQ(host_->ReadSheet(sheet, error), E_ABORT);
    ASSERT_EQ(sheet.sides.size(), 1u);
    EXPECT_EQ(sheet.sides[0].data.size(), 3000u);
    EXPECT_EQ(service_->Controls().back().first, ZNRHAL_CC_CANCEL_OPERATION);
}

TEST_F(PipelineHostTest, ASheetCutAtTheBlocksEndIsDroppedWhenTheJobIsCancelled)
{
    service_->feeder = {{{Side(6000)}}}; // four blocks of 1000 bytes hold only part of it
    pipeline::Sheet sheet;
    pipeline::ReadError error;
    host_->Cancel();
    EXPECT_EQ(host_->ReadSheet(sheet, error), E_ABORT);
    EXPECT_TRUE(sheet.sides.empty());
    EXPECT_EQ(service_->Reads(), 1);
}

TEST_F(PipelineHostTest, ASheetLongerThanThePayloadTakesSeveralReads)
{
    service_->feeder = {{{Side(6000)}}};
    pipeline::Sheet sheet;
    pipeline::ReadError error;
    ASSERT_EQ(host_->ReadSheet(sheet, error), S_OK);
    EXPECT_EQ(sheet.boundary, ZNR_BOUNDARY_JOB);
    ASSERT_EQ(sheet.sides.size(), 1u);
    EXPECT_EQ(sheet.sides[0].data.size(), 6000u);
    EXPECT_EQ(service_->Reads(), 2);
    EXPECT_EQ(host_->ReadSheet(sheet, error), E_FAIL); // the feeder is empty now
    EXPECT_EQ(error.code, 7);
}

TEST_F(PipelineHostTest, ASheetReadAgainHoldsOnlyTheNewSheetsPages)
{
    FakeSide back = Side(2400, 9);
    back.side = ZNR_SIDE_BACK;
    service_->feeder = {{{Side(3000, 1), back}}, {{Side(1200, 2), back}}};
    pipeline::Sheet sheet;
    pipeline::ReadError error;
    ASSERT_EQ(host_->ReadSheet(sheet, error), S_OK);
    ASSERT_EQ(sheet.sides.size(), 2u);
    ASSERT_EQ(host_->ReadSheet(sheet, error), S_OK);
    ASSERT_EQ(sheet.sides.size(), 2u);
    EXPECT_EQ(sheet.sides[0].data, std::vector<BYTE>(1200, 2));
    EXPECT_EQ(sheet.sides[1].data, std::vector<BYTE>(2400, 9));
}

// Both sides of an interleaved stream have one length, so the stream is whole pairs of lines: one
// that is not gives no pages (never sides of mixed lines) and an error that says why.
TEST_F(PipelineHostTest, AnInterleavedStreamThatIsNotTwoSidesOfOneLengthIsRefused)
{
    struct Case {
        const char* name;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"an odd number of lines", 300 * 83},
        {"a part of a line", 300 * 82 + 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSide both = Side(c.bytes);
        both.side = ZNR_SIDE_BOTH;
        both.linesPerSide = 16;
        service_->feeder = {{{both}}};
        service_->chunkLimit = 900; // whole lines, as the driver reads them
        pipeline::Sheet sheet;
        pipeline::ReadError error;
        EXPECT_EQ(host_->ReadSheet(sheet, error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        EXPECT_TRUE(sheet.sides.empty());
        EXPECT_EQ(error.code, 0);
        EXPECT_NE(error.description.find(u"not two sides of one length"), std::u16string::npos)
            << platform::ToUtf8(error.description);
    }
}

} // namespace
