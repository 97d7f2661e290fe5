// A stand-in for the maker's utility library: ExtractHELP writes the source and destination it
// was given, one per line, into "<machine root>/extract-help.txt".
#include <cstdio>

#include "platform/machine_root.h"
#include "platform/text.h"

extern "C" __attribute__((visibility("default"))) void ExtractHELP(const char16_t* source, const char16_t* destination)
{
    if (std::FILE* file = std::fopen((platform::MachineRoot() / "extract-help.txt").c_str(), "w")) {
        std::fprintf(file, "%s\n%s\n", platform::ToUtf8(source).c_str(), platform::ToUtf8(destination).c_str());
        std::fclose(file);
    }
}
