// A machine root with the memory-manager library registered, and creation of its objects.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "registered_servers.h"
#include "temp_machine_root.h"
#include "znr/znr_memmgr.h"

class MemoryManagerTest : public testing_support::MachineRootTest {
protected:
    // S_OK, not S_FALSE, is required: the thread must not have COM open already. Registration
    // comes before the first Create, which finds the library's classes through it.
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    }
    // Pointers local to a test body are released before this runs. One kept as a fixture member
    // would outlive COM, since members are destroyed after TearDown.
    void TearDown() override { CoUninitialize(); }

    template <class Interface>
    static CComPtr<Interface> Create(REFCLSID clsid)
    {
        CComPtr<Interface> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<Interface>(), reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }
    static CComPtr<IZNRVBuffer> NewBuffer(LONG size, const char16_t* name)
    {
        auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
        EXPECT_EQ(buffer->Create(size, CComBSTR(name)), S_OK);
        return buffer;
    }
    // Opens a second object on an existing buffer by its name, so a test can act as the peer
    // without starting another process.
    static CComPtr<IZNRVBuffer> AttachedBuffer(BSTR name)
    {
        auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
        EXPECT_EQ(buffer->Attach(name), S_OK);
        return buffer;
    }
    static CComBSTR NameOf(IZNRVBuffer* buffer)
    {
        CComBSTR name;
        EXPECT_EQ(buffer->get_Name(&name), S_OK);
        return name;
    }
};
