// Reads of a medium sent before they are asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class vboxBindingProxy;

// One read of count bytes at offset of the medium I/O object io on the
// proxy: the reply's Base64 text, its line breaks and tabs left out, taken
// from the connection's buffer in stretches (a reply of several MiB is not
// taken apart letter by letter; its character references made letters).
// SOAP_OK, or the proxy's error (with the service's fault read, as the
// generated call reads it), text then left as it was.
int ReadMediumText(vboxBindingProxy& proxy, const std::string& io, int64_t offset, uint32_t count, std::string& text);

// A copy reads a medium from its start to its end in reads of one size, and
// each read waits for the service to read, encode and send the bytes, and
// for this side to take the reply apart. So the reads that follow the one
// asked for are sent ahead, each on a proxy (a connection) of its own: the
// service works on the next one while the caller takes the last one apart.
// A read sent ahead is used only for the same medium I/O object, offset and
// size; a read asked for out of that order is the caller's own.
class MediumReadAhead {
public:
    // A proxy set up for the service, as every call gets one.
    using MakeProxy = std::function<std::unique_ptr<vboxBindingProxy>()>;
    // depth: reads on their way ahead of the one asked for.
    MediumReadAhead(MakeProxy make, size_t depth);
    ~MediumReadAhead();
    MediumReadAhead(const MediumReadAhead&) = delete;
    MediumReadAhead& operator=(const MediumReadAhead&) = delete;

    struct Read {
        // The proxy of the call, with the service's fault when it failed.
        std::unique_ptr<vboxBindingProxy> proxy;
        bool ok = false;
        std::string text; // the reply's Base64 text (ReadMediumText)
    };
    // Sends the reads after this one ahead, as far as end (the medium's
    // size; nothing for 0); true with the read when this one was sent ahead
    // itself (waiting for its answer), false when the caller reads it.
    bool Take(const std::string& io, int64_t offset, uint32_t count, int64_t end, Read& read);

private:
    struct Job {
        std::string io;
        int64_t offset = 0;
        uint32_t count = 0;
        bool started = false, done = false;
        Read read;
    };
    void Serve();

    const MakeProxy m_make;
    const size_t m_depth;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<std::shared_ptr<Job>> m_jobs; // sent ahead, in the order of their offsets
    std::vector<std::thread> m_readers;
    bool m_stop = false;
};
