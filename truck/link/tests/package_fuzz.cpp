// Fuzz target: any bytes as a software package.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

// Writes the input to a file and extracts it as a package, ignoring the result, so that just a
// crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Set up once per process; the process id in the name keeps parallel jobs off each other's
    // file.
    static const std::string path = [] {
        SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
        return "/tmp/package-fuzz-" + std::to_string(getpid()) + ".zip";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MemFile osStream, appStream;
    CMailboxCanopen mailbox;
    mailbox.ExtractPackage(path, osStream, appStream);
    std::remove(path.c_str());
    return 0;
}
