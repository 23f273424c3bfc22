#include <trucksim/bsm_boot.h>

#include "support/ByteOrder.h"

#include <algorithm>

namespace trucksim {

void BsmBootLoader::send(const Message& m)
{
    std::lock_guard<std::mutex> lock(m_);
    static const Message kProgram = {0xFF, 0xFF, '#', 'P', 'R', 'O', 'G', '!'};
    static const Message kExit = {0xF0, 0xF0, '#', 'E', 'X', 'I', 'T', '!'};
    if (m == kProgram) {
        programMode_ = true;
        exited_ = false;
        answers_.push_back({'#', 'B', 'O', 'O', 'T', 0, 0, 0});
        return;
    }
    if (!programMode_)
        return;
    if (m == kExit) {
        programMode_ = false;
        exited_ = true;
        return;
    }
    const int page = support::load_be16(&m[2]);
    if (m[0] == 0x80 && (m[1] == 0x21 || m[1] == 0x10)) {
        if (m[1] == 0x21) {
            page_ = page;
            buffer_.assign(1536, 0xFF);
        } else if (page == page_) {
            pages_[page] = buffer_;
            // With no page open, later data messages are still echoed but not stored.
            page_ = -1;
        }
        answers_.push_back({0x80, m[1], m[2], m[3], 'R', 'D', 'Y', 0});
        return;
    }
    // A data message: the word offset of its first word, two words.
    const int offset = support::load_be16(&m[0]);
    Message echo = m;
    if (page_ >= 0 && offset % 4 == 0 && offset < 1024) {
        // Each offset step of 4 carries six bytes: offset 8 fills bytes 12 to 17, and the highest,
        // 1020, ends at byte 1535, the last of the buffer.
        std::copy(m.begin() + 2, m.end(), buffer_.begin() + (offset / 4) * 6);
        ++dataMessages_;
    }
    // The fault alters the echo alone; the buffer already holds the bytes as sent.
    if (badEchoes > 0) {
        --badEchoes;
        echo[7] ^= 0x5A;
    }
    answers_.push_back(echo);
}

bool BsmBootLoader::receive(Message* m)
{
    std::lock_guard<std::mutex> lock(m_);
    if (answers_.empty())
        return false;
    *m = answers_.front();
    answers_.pop_front();
    return true;
}

std::map<int, std::vector<std::uint8_t>> BsmBootLoader::pages() const
{
    std::lock_guard<std::mutex> lock(m_);
    return pages_;
}

} // namespace trucksim
