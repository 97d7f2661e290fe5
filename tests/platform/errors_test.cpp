// The per-thread last error and the errno mapping.
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/peer_account.h"
#include "platform/error_messages.h"
#include "platform/errors.h"

// A new thread starts with ERROR_SUCCESS whatever its creator has set, and reading the value there
// leaves the creator's own untouched.
TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // A start value that is neither of the two expected errors shows that the thread really stored
    // its result.
    DWORD seenByOther = 12345;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Errors, HResultFromWin32)
{
    // Zero must stay S_OK; other codes get the Win32 failure prefix, so access denied, 5, becomes
    // 0x80070005.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_TRUE(FAILED(E_FAIL));
    // S_FALSE is 1, and success is judged by the sign, not by equality with S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Errors, ErrnoMapping)
{
    EXPECT_EQ(platform::Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::Win32ErrorFromErrno(EEXIST), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(platform::Win32ErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
}

// A user whose share of another user's server is spent is told what holds it.
TEST(Errors, ASpentShareNamesItselfAndWhatHoldsIt)
{
    const std::string message = platform::HResultMessage(platform::kPeerShareSpent);
    EXPECT_NE(message.find("share"), std::string::npos) << message;
    EXPECT_NE(message.find("user's own other programs"), std::string::npos) << message;
}
