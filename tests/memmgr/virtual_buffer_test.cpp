// Virtual buffers: unique names, attaching by name, refused names and sizes, bounded views.
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#include <unistd.h>

#include "child_process.h"
#include "memmgr_fixture.h"
#include "platform/com/remote.h"
#include "platform/errors.h"
#include "platform/process_identity.h"
#include "platform/security.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

using VirtualBufferTest = MemoryManagerTest;

// The creator and the attached object are two separate COM objects over one block of memory: bytes
// written through the first must show at the same offset through the second.
TEST_F(VirtualBufferTest, AnAttachedBufferSharesTheCreatorsBytes)
{
    auto created = NewBuffer(4096, u"Meta");
    const CComBSTR name = NameOf(created);
    EXPECT_TRUE(name.View().starts_with(u"Global\\ZNRVBuffer_")) << platform::ToUtf8(name.View());
    EXPECT_TRUE(name.View().ends_with(u"_Meta"));

    // Attaching takes the full generated name, not the short "Meta" the buffer was created with,
    // and learns the size from the buffer itself.
    auto attached = AttachedBuffer(name);
    ULONGLONG size = 0;
    ASSERT_EQ(attached->get_Size(&size), S_OK);
    EXPECT_EQ(size, 4096u);
    BYTE* written = nullptr;
    // The view starts inside a page and ends exactly on the last byte, since 4000 + 96 = 4096, so
    // Map has to accept offsets that are not page boundaries.
    ASSERT_EQ(created->Map(4000, 96, &written), S_OK);
    std::memcpy(written, "page", 4);
    // The writer's view is gone before the reader maps its own, so the bytes must live in the
    // buffer and not in the view.
    EXPECT_EQ(created->Unmap(written), S_OK);
    BYTE* read = nullptr;
    ASSERT_EQ(attached->Map(0, size, &read), S_OK);
    EXPECT_EQ(std::memcmp(read + 4000, "page", 4), 0);
    EXPECT_EQ(NameOf(attached), name);
}

// The requested name is only a part of the final one, so equal requests neither collide nor share
// memory; the write through b must leave *a at 1.
TEST_F(VirtualBufferTest, TwoClientsAskingForOneNameGetTwoBuffers)
{
    auto first = NewBuffer(4096, u"Meta");
    auto second = NewBuffer(4096, u"Meta");
    EXPECT_NE(NameOf(first), NameOf(second));
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_EQ(first->Map(0, 1, &a), S_OK);
    ASSERT_EQ(second->Map(0, 1, &b), S_OK);
    *a = 1;
    *b = 2;
    EXPECT_EQ(*a, 1);
}

// Another user takes the buffer names the given process would get if they could be foretold:
// its first hundred counter values.
Q480_TEST_CHILD(take_buffer_names)
{
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    int taken = 0;
    for (int n = 1; n <= 100; ++n) {
        // args.at(0) is the parent's process id, so the names run from
        // "Global\ZNRVBuffer_<pid>_1_Meta" to "Global\ZNRVBuffer_<pid>_100_Meta".
        const std::string name = "Global\\ZNRVBuffer_" + args.at(0) + "_" + std::to_string(n) + "_Meta";
        const std::u16string wide(name.begin(), name.end());
        // The handles stay open until the child exits, which keeps the names taken while the
        // parent makes its buffers.
        taken += CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, wide.c_str()) ? 1 : 0;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\names-taken");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\buffers-made");
    // The parent is told to go on only when all hundred names are held; otherwise the child exits
    // with 21 and the parent's wait on the event runs out.
    if (taken != 100 || !ready || !done || !SetEvent(ready))
        return 21;
    return WaitForSingleObject(done, 20000) == WAIT_OBJECT_0 ? 0 : 22;
}

TEST_F(VirtualBufferTest, AnotherUserCannotTakeTheNamesOfComingBuffers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    platform::EveryoneMaySignal everyone;
    // The child signals this event under another uid, hence the special security attributes; the
    // other event it only waits for.
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\names-taken");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\buffers-made");
    auto before = NewBuffer(4096, u"Meta"); // makes the mappings' folders, as the machine's first buffer does
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess child("take_buffer_names", {std::to_string(GetCurrentProcessId())});
    // The buffers below must not be made before the child holds its names, or the test would prove
    // nothing.
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    // With a plain counter in the name, these three buffers would fall within the child's first
    // hundred values and meet its mappings.
    for (int i = 0; i < 3; ++i) {
        auto buffer = NewBuffer(4096, u"Meta");
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Map(0, 4096, &data), S_OK) << "buffer " << i;
        if (data)
            buffer->Unmap(data);
    }
    // This releases the child from its wait, so that it can exit with 0; setting it earlier could
    // free the names too soon.
    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(ready);
    CloseHandle(done);
}

TEST_F(VirtualBufferTest, UnusableNamesAndSizesAreRefused)
{
    const std::u16string longName(65, u'n');
    // Each case has one bad argument beside a good one, so the refusal has a single cause.
    // 0x40000001 is one byte more than 1 GiB.
    const std::tuple<LONG, const char16_t*> cases[] = {
        {4096, u""},        {4096, u"a\\b"},        {4096, u"a/b"},   {4096, longName.c_str()},
        {0, u"Meta"},       {-1, u"Meta"},          {0x40000001, u"Meta"},
    };
    for (const auto& [size, name] : cases) {
        // Each case needs a fresh object, since one that already holds a buffer answers
        // E_UNEXPECTED, as the end of this test shows.
        auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
        EXPECT_EQ(buffer->Create(size, CComBSTR(name)), E_INVALIDARG) << size << " " << platform::ToUtf8(name);
    }
    auto buffer = NewBuffer(4096, u"Meta");
    EXPECT_EQ(buffer->Create(4096, CComBSTR(u"Other")), E_UNEXPECTED);
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\Other")), E_UNEXPECTED);
}

TEST_F(VirtualBufferTest, AttachingNeedsAnExistingWellFormedName)
{
    auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
    // A failed Attach leaves the object empty and usable: the next call is judged on its own name
    // and does not give E_UNEXPECTED, while Map still finds no buffer.
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\NoSuchBuffer")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\..\\x/y")), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    EXPECT_EQ(buffer->Attach(nullptr), E_INVALIDARG);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Map(0, 0, &data), E_UNEXPECTED);
}

TEST_F(VirtualBufferTest, WithinACallOnlyABufferOfTheCallersUserIsAttached)
{
    auto created = NewBuffer(4096, u"Meta");
    const CComBSTR name = NameOf(created);
    const std::uint32_t self = ::geteuid();
    for (const auto& [caller, expected] : {std::pair{self, S_OK}, {self + 1, E_ACCESSDENIED}}) {
        // The scope makes the rest of this pass run as a call from that uid; it ends with the loop
        // body, so the next pass starts without a caller.
        platform::CallerScope call(platform::CallerIdentity{1, caller});
        auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
        EXPECT_EQ(buffer->Attach(name), expected) << "a call of uid " << caller;
    }
}

TEST_F(VirtualBufferTest, ViewsStayInsideTheBuffer)
{
    auto buffer = NewBuffer(4096, u"Meta");
    // A view may end at byte 4096 but not beyond: 4095 + 2 = 4097 fails, while an empty view at
    // 4096 is allowed. With ~0ull and 2 the 64-bit sum wraps to 1, so a check of the plain sum
    // against 4096 would let it through.
    const std::tuple<ULONGLONG, ULONGLONG, HRESULT> cases[] = {
        {0, 4096, S_OK},         {4096, 0, S_OK},          {4095, 2, E_INVALIDARG},
        {4097, 0, E_INVALIDARG}, {~0ull, 2, E_INVALIDARG}, {2, ~0ull, E_INVALIDARG},
    };
    for (const auto& [offset, size, expected] : cases) {
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Map(offset, size, &data), expected) << offset << " " << size;
        EXPECT_EQ(data != nullptr, expected == S_OK);
        if (data) {
            EXPECT_EQ(buffer->Unmap(data), S_OK);
        }
    }
    BYTE outside = 0;
    // Unmap takes only addresses that Map handed out, and this one belongs to a local variable.
    EXPECT_EQ(buffer->Unmap(&outside), E_INVALIDARG);
}

} // namespace
