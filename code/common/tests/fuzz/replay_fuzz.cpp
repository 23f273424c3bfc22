// The replay sources over outside input: a trace file or a message script is
// loaded, replayed to its end, the pointers are moved to times taken from the
// input, and it is replayed again. Every replay must end: a source that hands
// out more records than its input has lines aborts.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "fuzz_scratch.h"
#include "replay/MfScriptCanRecordProvider.h"
#include "replay/TraceCanRecordProvider.h"

namespace {

using tarnix::utils::CanRecord;
using tarnix::utils::CanRecordProvider;

void drain(CanRecordProvider& p, size_t size)
{
    const size_t bound = 2 * size + 16;
    CanRecord r;
    for (size_t i = 0; i < bound; ++i) {
        if (p.getNextRecord(r) != 0 || r.getType() == CanRecord::END)
            return;
    }
    std::abort(); // no end in sight
}

void exercise(CanRecordProvider& p, const uint8_t* data, size_t size)
{
    if (p.initRecordProvider(fuzzscratch::file()) != 0)
        return;
    drain(p, size);
    for (size_t i = 0; i + 2 < size && i < 12; i += 3) {
        const uint8_t pointer = data[i] % 6;
        const auto t = boost::posix_time::milliseconds(static_cast<int64_t>(data[i + 1]) * 37 + data[i + 2]);
        p.setPointerTime(t, pointer);
        p.updatePointer(pointer);
        p.getPointerTime(pointer);
    }
    p.resetProvider();
    drain(p, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzscratch::write(data, size))
        return 0;
    for (int directions = 1; directions <= 3; ++directions) {
        tarnix::utils::TraceCanRecordProvider trace(directions & 1, directions & 2);
        exercise(trace, data, size);
    }
    tarnix::utils::MfScriptCanRecordProvider script;
    exercise(script, data, size);
    return 0;
}
