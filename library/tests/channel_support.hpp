// kvxwin channels in end-to-end tests: a channel opened by its kvxconf.ini
// section, the next message of a kind taken from one, and a frame checked as
// it arrives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <unistd.h>

#include "kvxwin.h"

namespace kvxtest {

// The next message of the type on the channel within ms (others are taken
// and dropped); nullptr when none came.
inline KVX_MSG *next_of_type(int h, int type, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        KVX_WaitForEvent(h, 50, 1);
        for (KVX_MSG *m; (m = KVX_Handle(h)) != nullptr;)
            if (m->type == type)
                return m;
    }
    return nullptr;
}

// The library set up for this process and the channel of the section opened:
// its handle, or the library's error.
inline int open_channel(const char *section)
{
    KVX_InitLibrary(static_cast<int>(getpid()));
    return KVX_OpenChannel(section);
}

// The frame arrives on the channel as a message of the type, with its
// identifier, length and data bytes.
inline ::testing::AssertionResult frame_arrives(int h, int type, const KVX_CAN_MSG &sent)
{
    KVX_MSG *m = next_of_type(h, type);
    if (!m)
        return ::testing::AssertionFailure() << "no message of type " << type << " came";
    KVX_CAN_MSG got;
    std::memcpy(&got, m->payload, sizeof got);
    if (got.id != sent.id || got.length != sent.length ||
        std::memcmp(got.msg, sent.msg, sent.length > 8 ? 8 : sent.length) != 0)
        return ::testing::AssertionFailure()
               << "came as id " << std::hex << got.id << ", length " << std::dec << int(got.length);
    return ::testing::AssertionSuccess();
}

} // namespace kvxtest
