// The writes of a created image as its writer hands them on: to a write
// thread of their own (WriteBehind) where one is worthwhile, else straight
// into the file. A write that failed on the thread stays failed: every later
// write and every wait fails too, until the writer starts again.
#pragma once

#include "dux/formats/DiskFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dux_formats {

class CreatedWrites {
public:
    explicit CreatedWrites(DiskFile& file) : m_file(file) { }
    ~CreatedWrites() { Finish(true); }
    CreatedWrites(const CreatedWrites&) = delete;
    CreatedWrites& operator=(const CreatedWrites&) = delete;

    // Ends the thread (after its writes) and forgets a failure: the writes
    // go straight into the file again.
    void Stop();
    // Stop, then a thread for the writes where one is worthwhile (a created
    // image in a file of its own, which nothing else touches while they wait).
    void Start();
    bool Threaded() const { return m_writer != nullptr || m_behind; }
    bool Failed() const { return m_failed; }

    // DiskFile::WriteData (imageData) or DiskFile::WriteAt of the bytes, on
    // the thread where there is one. With kept given (its value 0 on entry),
    // the thread takes the bytes from data, which the caller leaves untouched
    // until Release(*kept) has returned; without a thread nothing is kept.
    // False when this write or one before it failed; the thread is then
    // ended and its failure is the file's last error.
    bool Write(uint64_t offset, const void* data, size_t size, bool imageData, uint64_t* kept = nullptr);
    // Returns once the thread reads the bytes of the kept writes up to kept
    // no more.
    void Release(uint64_t kept);
    // Waits for the writes on the thread: true when all of them, and every
    // one before, landed. Ends the thread when stop is set.
    bool Finish(bool stop);

private:
    DiskFile& m_file;
    std::unique_ptr<WriteBehind> m_writer;
    bool m_behind = false; // a thread for the writes, made at the first one
    bool m_failed = false;
};

} // namespace dux_formats
