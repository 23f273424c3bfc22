// The document loader over outside input: a project file is loaded and then
// read the way the suite reads it (children listed, values restored, the
// signal database and a stored filter rebuilt).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "serializer/Serializer.h"

namespace {

void walkChildren(tarnix::serializer::Serializer& s, const std::string& path, int depth)
{
    if (depth > 4)
        return;
    for (const std::string& key : s.getVectorOfChilds(path)) {
        const std::string child = path.empty() ? key : path + "." + key;
        std::string text;
        s.restore(child + ".name", &text, "");
        int n;
        s.restore(child + ".id", &n, 0);
        double d;
        s.restore(child + ".offset", &d, 0);
        unsigned char b;
        s.restore(child + ".mux_bit", &b, 8);
        walkChildren(s, child, depth + 1);
    }
}

} // namespace

void readAsSuite(tarnix::serializer::Serializer& s); // the model's own readers

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzscratch::write(data, size))
        return 0;
    tarnix::serializer::Serializer s("ostrevi2");
    if (!s.load(fuzzscratch::file()))
        return 0;
    walkChildren(s, "", 0);
    std::vector<double> ds;
    s.restore("values.v", &ds);
    std::vector<std::string> texts;
    s.restore("values.t", &texts);
    readAsSuite(s);
    s.save(fuzzscratch::file());
    return 0;
}
