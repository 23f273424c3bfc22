// The battery monitor's boot loader: eight-byte messages in, eight-byte
// answers out (whatever carries them: the host board's mailbox). After the
// program-mode message it takes flash pages of 512 three-byte words: a page
// begin, 256 data messages of two words each (echoed), a page end that
// writes the page; the exit message leaves the boot loader.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace trucksim {

class BsmBootLoader {
public:
    using Message = std::array<std::uint8_t, 8>;

    // Takes one message; its answer (if any) waits for receive().
    void send(const Message& m);
    // The oldest answer not yet taken; false when none waits.
    bool receive(Message* m);

    bool programMode() const { return programMode_; }
    bool exited() const { return exited_; }
    // The pages written, 1536 bytes each.
    std::map<int, std::vector<std::uint8_t>> pages() const;
    int dataMessages() const { return dataMessages_; }

    // Faults: the next this-many data echoes come back altered.
    int badEchoes = 0;

private:
    mutable std::mutex m_;
    std::deque<Message> answers_;
    bool programMode_ = false;
    bool exited_ = false;
    int page_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::map<int, std::vector<std::uint8_t>> pages_;
    int dataMessages_ = 0;
};

} // namespace trucksim
