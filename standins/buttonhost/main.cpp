// q480-buttonhost: runs one scan job through the hardware bridge as the button application does.
//   q480-buttonhost [--event EVENT] BRIDGE OUTPUT-FOLDER [OPTION-TEXT]
// EVENT: the channel event the service signalled for the press, "SIMPLEX:CHANNELID!0" (the
// default) or "DUPLEX:CHANNELID!1"; the job scans as its selection says.
#include <cstdio>
#include <string>
#include <vector>

#include "buttonhost/button_host.h"

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<buttonhost::JobOptions> options =
        buttonhost::OptionsFromCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "q480-buttonhost: %s\nusage: q480-buttonhost [--event EVENT] BRIDGE OUTPUT-FOLDER [OPTION-TEXT]\n",
                     error.c_str());
        return 2;
    }
    const buttonhost::JobResult result = buttonhost::RunJob(*options);
    for (const buttonhost::Page& page : result.pages)
        std::printf("%s: %d x %d, %d bits, %d x %d dpi, %zu bytes\n", page.file.string().c_str(), page.widthPixels,
                    page.lines, page.pixelBits, page.xResolution, page.yResolution, page.bytes);
    if (FAILED(result.result)) {
        std::fprintf(stderr, "%s\n", buttonhost::FailureLine(result).c_str());
        return 1;
    }
    return 0;
}
