#pragma once
// A scratch file per fuzz process, removed at exit: the readers under test
// take file names, so each input is written there first.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzscratch {

inline const std::string& file()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/tarnix-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        static std::string made = pattern;
        std::atexit([] { unlink(made.c_str()); });
        return made;
    }();
    return path;
}

// Writes the input to the scratch file; false when that fails.
inline bool write(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(file().c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace fuzzscratch
