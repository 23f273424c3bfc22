// The symbol file reader and the number reader over arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "suite/signals/editor/Importers.h"
#include "suite/signals/editor/SYMImporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BasicImporter::getNumberFromString(text.substr(0, 64), ',');
    BasicImporter::getNumberFromString(text.substr(0, 64), '.');
    // Built once per process; the process id keeps fuzzers running side by side from overwriting
    // each other's input.
    static const std::string path = "/tmp/sym_fuzz_" + std::to_string(getpid()) + ".sym";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // importer opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    SYMImporter importer(path);
    importer.initialize();
    importer.getError();
    // Holds even after a failed import: a listed message has 1 to 8 bytes and a 29-bit identifier.
    for (const auto& message : importer.getMsgList())
        if (message->getLength() < 1 || message->getLength() > 8 || message->getIdentifier() > 0x1FFFFFFF)
            __builtin_trap();
    return 0;
}
