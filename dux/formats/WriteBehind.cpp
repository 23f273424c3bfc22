#include "dux/formats/DiskFile.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace dux_formats {

struct WriteBehind::State {
    static constexpr size_t kDepth = 8; // writes waiting, at most
    static constexpr size_t kJoin = 1 << 20; // bytes of one write joined from several
    struct Piece {
        uint64_t offset = 0;
        bool imageData = true;
        std::vector<uint8_t> data; // a copy of the bytes, or
        const uint8_t* kept = nullptr; // the caller's own bytes (WriteKept)
        size_t keptSize = 0;
        uint64_t last = 0; // the number of the last write it holds
        const uint8_t* Bytes() const { return kept ? kept : data.data(); }
        size_t Size() const { return kept ? keptSize : data.size(); }
    };

    explicit State(DiskFile& f) : file(f), thread([this] { Work(); }) { }

    void Work()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return stop || !queue.empty(); });
            if (queue.empty())
                return; // stopped, nothing left
            Piece piece = std::move(queue.front());
            queue.pop_front();
            busy = true;
            const bool skip = failed;
            held.unlock();
            // Once a write failed, the pieces after it are dropped unread:
            // their kept bytes are the callers' again (Release).
            const bool ok = skip || (piece.imageData ? file.WriteData(piece.offset, piece.Bytes(), piece.Size())
                                                     : file.WriteAt(piece.offset, piece.Bytes(), piece.Size()));
            held.lock();
            busy = false;
            failed = failed || !ok;
            done = piece.last;
            if (piece.data.capacity() > 0)
                spare.push_back(std::move(piece.data));
            room.notify_all();
        }
    }

    DiskFile& file; // only this thread touches it while writes wait
    std::mutex lock;
    std::condition_variable wake, room;
    std::deque<Piece> queue;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t given = 0, done = 0; // writes numbered in their order: the last given, the last done
    bool busy = false, failed = false, stop = false;
    std::thread thread; // last: it starts once everything above is made
};

WriteBehind::WriteBehind(DiskFile& file) : m_state(std::make_unique<State>(file)) { }

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    m_state->thread.join();
}

bool WriteBehind::Write(uint64_t offset, const void* data, size_t size, bool imageData)
{
    State& s = *m_state;
    std::unique_lock<std::mutex> held(s.lock);
    s.room.wait(held, [&] { return s.failed || s.queue.size() < State::kDepth; });
    if (s.failed)
        return false;
    const uint64_t number = ++s.given;
    // A write that continues the last one waiting joins it: fewer, larger
    // writes, and one hand-over for many small ones.
    if (!s.queue.empty()) {
        State::Piece& last = s.queue.back();
        if (!last.kept && last.imageData == imageData && last.offset + last.data.size() == offset &&
            last.data.size() + size <= State::kJoin) {
            last.data.insert(last.data.end(), static_cast<const uint8_t*>(data),
                             static_cast<const uint8_t*>(data) + size);
            last.last = number;
            return true;
        }
    }
    State::Piece piece;
    if (!s.spare.empty()) {
        piece.data = std::move(s.spare.back());
        s.spare.pop_back();
    }
    held.unlock();
    // Room for the writes that may join it, kept when the buffer comes back:
    // a buffer that grew by each join was copied and mapped anew every time.
    if (piece.data.capacity() < std::max(size, State::kJoin))
        piece.data.reserve(std::max(size, State::kJoin));
    piece.offset = offset;
    piece.imageData = imageData;
    piece.last = number;
    piece.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    held.lock();
    s.queue.push_back(std::move(piece));
    held.unlock();
    s.wake.notify_one();
    return true;
}

bool WriteBehind::WriteKept(uint64_t offset, const void* data, size_t size, bool imageData, uint64_t* mark)
{
    State& s = *m_state;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    *mark = 0;
    std::unique_lock<std::mutex> held(s.lock);
    s.room.wait(held, [&] { return s.failed || s.queue.size() < State::kDepth; });
    if (s.failed)
        return false;
    *mark = ++s.given;
    // Kept bytes that continue the last kept piece waiting, in the file and
    // in memory (the next chunk of the caller's buffers), join it uncopied.
    if (!s.queue.empty()) {
        State::Piece& last = s.queue.back();
        if (last.kept && last.imageData == imageData && last.offset + last.keptSize == offset &&
            last.kept + last.keptSize == bytes && last.keptSize + size <= State::kJoin) {
            last.keptSize += size;
            last.last = *mark;
            return true;
        }
    }
    State::Piece piece;
    piece.offset = offset;
    piece.imageData = imageData;
    piece.kept = bytes;
    piece.keptSize = size;
    piece.last = *mark;
    s.queue.push_back(std::move(piece));
    held.unlock();
    s.wake.notify_one();
    return true;
}

void WriteBehind::Release(uint64_t mark)
{
    State& s = *m_state;
    std::unique_lock<std::mutex> held(s.lock);
    // Done, dropped after a failure, or nothing at all left on the way (a
    // mark of another writer never holds the caller longer than that).
    s.room.wait(held, [&] { return s.failed || s.done >= mark || (s.queue.empty() && !s.busy); });
}

bool WriteBehind::Wait()
{
    State& s = *m_state;
    std::unique_lock<std::mutex> held(s.lock);
    s.room.wait(held, [&] { return s.failed || (s.queue.empty() && !s.busy); });
    return !s.failed;
}

bool WriteBehind::Worthwhile()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

} // namespace dux_formats
