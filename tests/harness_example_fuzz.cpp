// A fuzz entry point that checks the seed driver hands over the bytes of each
// seed file whole: every seed starts with its own length as a decimal line.
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto eol = text.find('\n');
    if (eol == std::string::npos)
        return 0;
    if (std::stoul(text.substr(0, eol)) != size)
        std::abort();
    return 0;
}
