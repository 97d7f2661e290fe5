// Finds the present imaging devices of one USB vendor and product and keeps their interface paths.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "support/log_client.h"

// Lives on its caller's stack; not shared between threads.
class CScannerEnum : public LogClient {
    Q480_LOG_CLIENT(u"Scanner Enumerator")

public:
    CScannerEnum() = default;

    // Lists the imaging interfaces present now, in enumeration order, and keeps those IsMatch
    // accepts in m_ScannerPaths. True when at least one was kept. Stops at the first interface
    // that cannot be read.
    bool FindScanners();

    // Whether a path names a device of the vendor and product: it contains "vid_" and the vendor
    // id as four lower-case hexadecimal digits, and likewise "pid_" with the product id. Vendor
    // 0xFFFF matches nothing; product 0xFFFF matches any product of the vendor.
    bool IsMatch(const std::u16string& path) const;

    std::vector<std::u16string> m_ScannerPaths;
    DWORD m_ulVendorId = 0xFFFF;
    DWORD m_ulProductId = 0xFFFF;
};
