// The in-process HAL as the pipeline's source module and the memory manager's HAL: Configure,
// Produce with metadata blocks written as the service writes them (and as a faulty one might),
// cancellation, and the buffer requests of codes 20 and 21.
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "inproc_fixture.h"
#include "pipeline/pipeline_host.h"
#include "znr/znr_memmgr.h"

namespace {

// The five header fields of a metadata block.
struct MetaHeader {
    // The struct is copied into the buffer byte for byte, so the order and width of the fields are
    // the format: five 8-byte values, 40 bytes in all. Offsets count from the start of the buffer
    // and lengths are in bytes.
    std::uint64_t textOffset, textLength, dataOffset, dataLength, sideCode;
};

// Writes header, text (with its NUL) and data into the named metadata buffer, as the service
// does from its own process: attached by name.
void WriteMetaBlock(BSTR metaName, const MetaHeader& header, std::u16string_view text, const std::vector<BYTE>& data)
{
    // A failing ASSERT leaves only this helper; the scripted read that called it still returns its
    // answer.
    CComPtr<IZNRVBuffer> meta;
    ASSERT_EQ(CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer, reinterpret_cast<void**>(&meta)),
              S_OK);
    ASSERT_EQ(meta->Attach(metaName), S_OK);
    ULONGLONG size = 0;
    ASSERT_EQ(meta->get_Size(&size), S_OK);
    BYTE* bytes = nullptr;
    ASSERT_EQ(meta->Map(0, size, &bytes), S_OK);
    std::memcpy(bytes, &header, sizeof header); // little-endian host, as the block's fields are
    // A text that does not fit together with its 2-byte NUL is skipped, so a test can pass a
    // deliberately wrong header without writing outside the mapping. The header itself is written
    // regardless. The 32 characters used below, placed at 40, need 40 + 64 + 2 = 106 bytes.
    if (header.textOffset + 2 * text.size() + 2 <= size) {
        if (!text.empty())
            std::memcpy(bytes + header.textOffset, text.data(), 2 * text.size());
        std::memset(bytes + header.textOffset + 2 * text.size(), 0, 2);
    }
    // The offset is compared first so that the subtraction cannot go below zero. The data goes in
    // after the text and may overwrite it, which the test of a missing NUL depends on.
    if (!data.empty() && header.dataOffset <= size && data.size() <= size - header.dataOffset)
        std::memcpy(bytes + header.dataOffset, data.data(), data.size());
    meta->Unmap(bytes);
}

// A well-formed block: the text at 40, the data behind it.
MetaHeader WellFormed(std::u16string_view text, std::size_t dataLength, std::uint64_t sideCode)
{
    // Each UTF-16 unit takes two bytes and the NUL two more. A text of 12 characters gives 26
    // bytes, which puts the data at 66.
    const std::uint64_t textBytes = 2 * text.size() + 2;
    return {40, textBytes, 40 + textBytes, dataLength, sideCode};
}

// Adds the pipeline's side to the fixture: module_ is a second interface of the object behind
// hal_, so a Bind or Lock made through hal_ also counts for Configure and Produce. Every Produce
// uses the same payload, and its document and side data carry over from one call to the next
// within a test.
class PipelineTest : public InProcTest {
protected:
    void SetUp() override
    {
        InProcTest::SetUp();
        module_ = HalAs<IZNRModule>();
        ASSERT_EQ(CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                                   reinterpret_cast<void**>(&payload_)),
                  S_OK);
        // Produce refuses a payload whose raster was never allocated, so this has to happen before
        // any test runs.
        ASSERT_EQ(payload_->Allocate(1000, 2), S_OK);
        pipeline_.Attach(platform::ComObject<pipeline::PipelineControl>::New(nullptr));
    }
    void TearDown() override
    {
        // The base class uninitialises COM, so these pointers have to be released before it runs.
        module_.Release();
        payload_.Release();
        pipeline_.Release();
        InProcTest::TearDown();
    }

    HRESULT Configure(IUnknown* precursor = nullptr, const char16_t* settings = u"<Settings/>")
    {
        CComBSTR text(settings); // null for none
        return module_->raw_Configure(0, precursor, nullptr, static_cast<IZNRPipelineControl*>(pipeline_.Get()), text);
    }
    // Bound, locked and configured, as a host runs the pipeline.
    void Prepare()
    {
        ASSERT_EQ(Bind(), S_OK);
        ASSERT_EQ(Lock(), S_OK);
        ASSERT_EQ(Configure(), S_OK);
    }
    // The service's read: writes the given block into the metadata buffer, answers `result`.
    void ServiceWrites(MetaHeader header, std::u16string text, std::vector<BYTE> data, HRESULT result = S_OK)
    {
        // The lambda runs later, inside Produce, when the parameters of this function are gone;
        // capturing by copy keeps the block alive for it.
        Service().onRead = [=](BSTR, BSTR meta, LONG) {
            WriteMetaBlock(meta, header, text, data);
            return result;
        };
    }
    HRESULT Produce() { return module_->raw_Produce(payload_); }
    std::u16string PayloadDocument()
    {
        // The document is read through another interface of the same payload, so it shows what
        // Produce left there.
        CComPtr<IZNRRasterBlockDescriptor> descriptor;
        EXPECT_EQ(payload_.QueryInterface(&descriptor), S_OK);
        CComBSTR document;
        EXPECT_EQ(descriptor->get_Metadata(&document), S_OK);
        return std::u16string(document.View());
    }
    std::vector<BYTE> Side(bool front)
    {
        BYTE* data = nullptr;
        ULONG size = 0;
        EXPECT_EQ(front ? payload_->GetFrontData(&data, &size) : payload_->GetBackData(&data, &size), S_OK);
        // The bytes are copied out of the payload's own memory, so a later Produce does not change
        // the result. A side without data gives an empty vector.
        return std::vector<BYTE>(data, data + size);
    }

    CComPtr<IZNRModule> module_;
    CComPtr<IZNRRasterBlocks> payload_;
    CComPtr<platform::ComObject<pipeline::PipelineControl>> pipeline_;
};

TEST_F(PipelineTest, ConfigureSendsTheSettingsAndMakesOneMetaBuffer)
{
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Configure(), S_OK);
    // Configuring a second time sends the new settings but must go on using the first metadata
    // buffer, which the two reads below check by name.
    ASSERT_EQ(Configure(nullptr, u"<Second/>"), S_OK);
    auto settings = Service().CallsOf("Control");
    ASSERT_EQ(settings.size(), 4u); // 35, 14, then code 8 twice
    EXPECT_EQ(settings[2].number, ZNRHAL_CC_SET_CURRENT);
    EXPECT_EQ(settings[2].text, u"<Settings/>");
    EXPECT_EQ(settings[3].text, u"<Second/>");

    ASSERT_EQ(Lock(), S_OK);
    ASSERT_EQ(Produce(), S_OK);
    ASSERT_EQ(Produce(), S_OK);
    const auto reads = Service().CallsOf("Read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].number, ZNR_BOUNDARY_SHEET);
    EXPECT_EQ(reads[0].text, reads[1].text); // one Meta buffer for both
    // The fake logs both names as raster|meta; everything behind the bar is the metadata buffer's
    // name.
    const auto meta = reads[0].text.substr(reads[0].text.find(u'|') + 1);
    EXPECT_TRUE(meta.starts_with(u"Global\\ZNRVBuffer_") && meta.ends_with(u"_Meta"));
    CComPtr<IUnknown> raster;
    ASSERT_EQ(payload_->get_RasterBuffer(&raster), S_OK);
    CComPtr<IZNRVBuffer> rasterBuffer;
    ASSERT_EQ(raster.QueryInterface(&rasterBuffer), S_OK);
    CComBSTR rasterName;
    ASSERT_EQ(rasterBuffer->get_Name(&rasterName), S_OK);
    // The service must be handed the name of the payload's own raster buffer, the only way it can
    // find that memory from another process.
    EXPECT_EQ(reads[0].text.substr(0, reads[0].text.find(u'|')), rasterName.View());
}

TEST_F(PipelineTest, RefusedConfigurationsSendNothingButKeepThePipeline)
{
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Lock(), S_OK);
    Service().calls.clear();
    // The module itself serves as the precursor here. The source module refuses it, and the next
    // call is refused for its missing settings.
    EXPECT_EQ(Configure(static_cast<IZNRModule*>(module_.Get())), E_INVALIDARG);
    EXPECT_EQ(Configure(nullptr, nullptr), E_INVALIDARG);
    EXPECT_TRUE(Service().CallsOf("Control").empty());
    // The pipeline handed to the refused configuration is the one asked about cancelling.
    pipeline_->Cancel();
    EXPECT_EQ(Produce(), E_ABORT);
}

TEST_F(PipelineTest, ASettingsFailureIsTheConfigurationsAnswer)
{
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Lock(), S_OK);
    // This answer is not S_OK, so it can be told apart in Configure's result.
    Service().controlAnswers[ZNRHAL_CC_SET_CURRENT] = ZNRHAL_S_IN_USE;
    EXPECT_EQ(Configure(), ZNRHAL_S_IN_USE);
    ASSERT_EQ(Produce(), S_OK);
    EXPECT_FALSE(Service().CallsOf("Read")[0].text.ends_with(u"|None")); // the Meta buffer was made anyway
}

TEST_F(PipelineTest, WithoutAMemoryManagerTheReadGetsNoMetaBufferUntilOneCanBeMade)
{
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Lock(), S_OK);
    // The payload's raster was allocated in SetUp, so Produce still has something to read into;
    // only the metadata buffer can no longer be made.
    ASSERT_EQ(testing_support::UnregisterServerBeside("libznrmemmgr.so"), S_OK);
    EXPECT_EQ(Configure(), REGDB_E_CLASSNOTREG);
    // The missing metadata buffer does not stop the read: the service is told None in place of a
    // name. The later Configure tries again and the next read gets a real buffer.
    ASSERT_EQ(Produce(), S_OK);
    ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    EXPECT_EQ(Configure(), S_OK);
    ASSERT_EQ(Produce(), S_OK);
    const auto reads = Service().CallsOf("Read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(reads[0].text.ends_with(u"|None"));
    EXPECT_TRUE(reads[1].text.ends_with(u"_Meta"));
}

TEST_F(PipelineTest, TheBlocksDataGoesToThePayloadBySide)
{
    Prepare();
    const std::vector<BYTE> data = {1, 2, 3, 4, 5};
    struct Case {
        std::uint64_t sideCode;
        std::size_t length;
        std::vector<BYTE> front, back;
    };
    // Side code 0 means front, 1 means back, and 2 splits the data in equal halves. Five bytes
    // give 5 / 2 = 2 to each side: 1, 2 to the front and 3, 4 to the back.
    const Case cases[] = {
        {0, 5, {1, 2, 3, 4, 5}, {}},
        {1, 5, {}, {1, 2, 3, 4, 5}},
        {2, 5, {1, 2}, {3, 4}}, // the odd last byte belongs to neither side
        {2, 0, {}, {}},
        {7, 5, {}, {}},         // an unknown side code hands over nothing
    };
    for (const Case& c : cases) {
        // The payload is shared by all cases. Without this reset the unknown side code would
        // appear to hand over the halves left from an earlier case.
        ASSERT_EQ(payload_->SetFrontData(nullptr, 0), S_OK);
        ASSERT_EQ(payload_->SetBackData(nullptr, 0), S_OK);
        const std::u16string text = u"<Operation><Result/></Operation>";
        // Only the first c.length bytes are written, so the header and the data agree in every
        // case.
        ServiceWrites(WellFormed(text, c.length, c.sideCode), text,
                      std::vector<BYTE>(data.begin(), data.begin() + c.length));
        EXPECT_EQ(Produce(), S_OK) << c.sideCode;
        EXPECT_EQ(PayloadDocument(), text);
        EXPECT_EQ(Side(true), c.front) << "side code " << c.sideCode << ", " << c.length << " bytes";
        EXPECT_EQ(Side(false), c.back) << "side code " << c.sideCode << ", " << c.length << " bytes";
    }
}

TEST_F(PipelineTest, AFailedReadStillHandsOverItsBlock)
{
    Prepare();
    const std::u16string text = u"<Operation><Result><ErrorCode>2</ErrorCode></Result></Operation>";
    // The service reports its error inside the document, so the block must be taken over even
    // though the read's own result is a failure.
    ServiceWrites(WellFormed(text, 0, 2), text, {}, E_FAIL);
    EXPECT_EQ(Produce(), E_FAIL);
    EXPECT_EQ(PayloadDocument(), text);
}

TEST_F(PipelineTest, ABlockThatDoesNotFitItsBufferIsNotBelieved)
{
    Prepare();
    const std::u16string good = u"<Operation/>";
    // A good block comes first so that there is a known document which the bad ones must leave in
    // place.
    ServiceWrites(WellFormed(good, 0, 0), good, {});
    ASSERT_EQ(Produce(), S_OK);
    // The cases are built around the size of the metadata buffer, 2 MiB, and have to follow it if
    // it changes.
    constexpr std::uint64_t kMeta = 0x200000;
    // In the third case the offset leaves 4 bytes for a length of 5. In the fourth, 64 plus the
    // length wraps around to 53, so a plain sum of offset and length would seem to fit.
    const MetaHeader cases[] = {
        {kMeta + 2, 0, 0, 0, 0},           // text beyond the buffer
        {kMeta - 1, 0, 0, 0, 0},           // not even one character fits
        {40, 0, kMeta - 4, 5, 0},          // data reaching past the end
        {40, 0, 64, ~0ull - 10, 0},        // a length that wraps around
        {40, 0, kMeta + 1, 0, 0},          // data offset beyond the buffer
    };
    for (const MetaHeader& header : cases) {
        ServiceWrites(header, u"<Operation><Result/></Operation>", {});
        EXPECT_EQ(Produce(), E_FAIL) << header.textOffset << " " << header.dataOffset << " " << header.dataLength;
        // The last three headers point to a readable text at 40 and are wrong only in their data,
        // so the whole block must be checked before any part of it is handed over.
        EXPECT_EQ(PayloadDocument(), good) << "a bad block replaced the document";
        EXPECT_TRUE(Side(true).empty());
    }
    // A text without its NUL anywhere in the buffer.
    Service().onRead = [](BSTR, BSTR meta, LONG) {
        // The helper first writes the NUL of the empty text at 40; the data then starts at 40 too
        // and overwrites it, filling the buffer to its last byte.
        WriteMetaBlock(meta, {40, 0, 40, 0, 0}, {}, std::vector<BYTE>(kMeta - 40, 'x'));
        return S_OK;
    };
    EXPECT_EQ(Produce(), E_FAIL);
    EXPECT_EQ(PayloadDocument(), good);
}

TEST_F(PipelineTest, ACancelledJobIsStoppedAfterTheSheet)
{
    Prepare();
    pipeline_->Cancel();
    // The read still takes place although the job was cancelled before it. Only afterwards is the
    // service told to cancel, and the payload's state is set to the job boundary.
    EXPECT_EQ(Produce(), E_ABORT);
    const auto& calls = Service().calls;
    // Checked with ASSERT because the next line indexes from the end of the log.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].method, "Read");
    EXPECT_EQ(calls.back().method, "Control");
    EXPECT_EQ(calls.back().number, ZNRHAL_CC_CANCEL_OPERATION);
    LONG state = 0;
    ASSERT_EQ(payload_->get_State(&state), S_OK);
    EXPECT_EQ(state, ZNR_BOUNDARY_JOB);
}

TEST_F(PipelineTest, PayloadsWithoutRasterBlocksAreRefusedBeforeTheService)
{
    Prepare();
    CComPtr<IZNRRasterBlocks> empty;
    ASSERT_EQ(CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                               reinterpret_cast<void**>(&empty)),
              S_OK);
    CComPtr<IZNRRasterBlockDescriptor> descriptor;
    ASSERT_EQ(CoCreateInstance(CLSID_ZNRRasterBlockDescriptor, nullptr, CLSCTX_ALL, IID_IZNRRasterBlockDescriptor,
                               reinterpret_cast<void**>(&descriptor)),
              S_OK);
    // In turn: no payload, an object without the raster interface, and a payload that has the
    // interface but no allocated raster.
    EXPECT_EQ(module_->raw_Produce(nullptr), E_INVALIDARG);
    EXPECT_EQ(module_->raw_Produce(descriptor), E_INVALIDARG);
    EXPECT_EQ(module_->raw_Produce(empty), E_INVALIDARG);
    EXPECT_TRUE(Service().CallsOf("Read").empty());
}

TEST_F(PipelineTest, AnUnlockedProduceAnswersReadsRefusal)
{
    ASSERT_EQ(Bind(), S_OK);
    // Configuring needs a bound service but no lock; the missing lock shows only when Produce
    // comes to read.
    ASSERT_EQ(Configure(), S_OK);
    EXPECT_EQ(Produce(), ZNRHAL_E_NOT_LOCKED);
    EXPECT_TRUE(Service().CallsOf("Read").empty());
}

TEST_F(PipelineTest, BufferRequestsNameTheMappingAsElementText)
{
    ASSERT_EQ(Bind(), S_OK);
    auto memory = HalAs<IZNRMemMgr>();
    EXPECT_EQ(memory->raw_CreateMMFile(CComBSTR(u"Global\\Raster"), -1), S_OK);
    EXPECT_EQ(memory->raw_ReleaseMMFile(CComBSTR(u"Global\\Raster")), S_OK);
    // The name contains markup characters. Unless they are escaped, it would close its own element
    // and the rest would be read as further elements.
    EXPECT_EQ(memory->raw_CreateMMFile(CComBSTR(u"a</MMFName><x>&"), 7), S_OK);
    const auto calls = Service().CallsOf("Control");
    // The first two entries are the process id and the open sent by Bind; the buffer requests
    // start at index 2.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].number, ZNRHAL_CC_ALLOCATEVBUFF);
    EXPECT_EQ(calls[2].text, u"<Parameters><MMFName>Global\\Raster</MMFName><ReqSize>-1</ReqSize></Parameters>");
    EXPECT_EQ(calls[3].number, ZNRHAL_CC_RELEASEVBUFF);
    EXPECT_EQ(calls[3].text, u"<Parameters><MMFName>Global\\Raster</MMFName></Parameters>");
    EXPECT_EQ(calls[4].text,
              u"<Parameters><MMFName>a&lt;/MMFName&gt;&lt;x&gt;&amp;</MMFName><ReqSize>7</ReqSize></Parameters>");
}

} // namespace
