// Scans through scanlld's Read export against the emulated scanner's feeder.
#include <cstring>

#include "driver_fixture.h"

using namespace driver_testing;

namespace {

struct Chunk {
    BOOL ok = FALSE;
    DWORD boundary = 0;
    std::vector<BYTE> bytes;
    std::u16string meta;
};

class ScanTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        handle_ = Open();
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(Lock(handle_));
    }

    Chunk ReadChunk(std::size_t capacity)
    {
        Chunk chunk;
        chunk.bytes.assign(capacity, 0xEE);
        std::size_t size = capacity;
        BSTR meta = nullptr;
        chunk.ok = driver_.read()(handle_, chunk.bytes.data(), &size, &meta, &chunk.boundary);
        chunk.bytes.resize(size);
        if (meta) chunk.meta = meta;
        SysFreeString(meta);
        return chunk;
    }

    void* handle_ = nullptr;
};

std::u16string Request(bool duplex, const char16_t* compression, int resolution, int width, int length)
{
    auto side = [&](const char16_t* source, const char16_t* stream, bool set) {
        return u"<Item ID='" + std::u16string(source) + u"' IsSet='" + (set ? u"true" : u"false") +
               u"'><Streams><List><Item ID='" + stream +
               u"' IsSet='true'><Format><Compressions><Enum><Value IsCurrent='true'>" + compression +
               u"</Value></Enum></Compressions></Format><Frame><Top>0</Top><Left>0</Left><Width>" +
               std::u16string(platform::FromUtf8(std::to_string(width))) + u"</Width><Length>" +
               platform::FromUtf8(std::to_string(length)) + u"</Length></Frame><Resolutions><Enum><Value IsCurrent='true'>" +
               platform::FromUtf8(std::to_string(resolution)) + u"</Value></Enum></Resolutions></Item></List></Streams></Item>";
    };
    return u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>" +
           side(u"Front1", u"Color1", true) + side(u"Back1", u"Color2", duplex) +
           u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

TEST_F(ScanTest, Smoke)
{
    ControlResult set = Call(handle_, LLD_CC_SET_CURRENT, Request(false, u"None", 100, 1000, 1000).c_str());
    ASSERT_TRUE(set.ok || ResultCode(set.error) == LLD_ERR_VALUE_ADJUSTED) << platform::ToUtf8(set.error.View());
    std::printf("%s\n", platform::ToUtf8(Call(handle_, LLD_CC_GET_CURRENT).out.View()).c_str());
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
    for (int i = 0; i < 40; ++i) {
        Chunk c = ReadChunk(64 * 1024);
        std::printf("ok=%d boundary=%u size=%zu\n%s\n", c.ok, c.boundary, c.bytes.size(), platform::ToUtf8(c.meta).c_str());
        if (!c.ok || c.boundary == 6) break;
    }
}

} // namespace
