// q480-buttonhost: runs one scan job through the hardware bridge as the button application does.
//   q480-buttonhost BRIDGE OUTPUT-FOLDER [OPTION-TEXT]
#include <cstdio>
#include <string>

#include "buttonhost/button_host.h"
#include "platform/paths.h"
#include "platform/text.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: q480-buttonhost BRIDGE OUTPUT-FOLDER [OPTION-TEXT]\n");
        return 2;
    }
    buttonhost::JobOptions options;
    options.bridgePath = platform::WindowsPath(argv[1]);
    options.outputFolder = argv[2];
    if (argc > 3)
        options.options = argv[3];
    const buttonhost::JobResult result = buttonhost::RunJob(options);
    for (const buttonhost::Page& page : result.pages)
        std::printf("%s: %d x %d, %d bits, %d x %d dpi, %zu bytes\n", page.file.string().c_str(), page.widthPixels,
                    page.lines, page.pixelBits, page.xResolution, page.yResolution, page.bytes);
    if (FAILED(result.result)) {
        std::string missing;
        for (const std::u16string& path : result.missingDataSources)
            missing += "; the TWAIN data source " + platform::ToUtf8(path) + " that the device key names is missing";
        std::fprintf(stderr, "%s failed: 0x%08X%s\n", result.failedStep.c_str(), static_cast<unsigned>(result.result),
                     missing.c_str());
        return 1;
    }
    return 0;
}
