// The copy loop between two local images reads the next chunks on a thread
// of its own while the calling thread writes: the writes, their order, the
// failures, the cancel and the retried reads are those of a loop on one
// thread, and the caller's hooks are called on the calling thread.
#include "dux/endpoints/LocalDisk.h"
#include "dux/job/DiskCopy.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunk = 128; // sectors
constexpr uint64_t kChunks = 64;
constexpr uint64_t kSectors = kChunk * kChunks;

std::string Pattern(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char(((i * 2654435761u + 7) >> 13) | 1);
    return data;
}

// A dense raw input, read through the buffers (the system does not move its
// data), whose read at one sector fails a number of times (for ever: -1).
class FaultyInput : public LocalDisk {
public:
    FaultyInput() : LocalDisk(nullptr) { }
    int PlainFileRange(uint64_t, uint64_t, uint64_t*) override { return -1; }
    int32_t Read(void* buffer, uint64_t& first, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reads.push_back(first);
            threads.push_back(std::this_thread::get_id());
            if (first == failAt && failures != 0) {
                if (failures > 0)
                    --failures;
                return kStatus;
            }
        }
        return LocalDisk::Read(buffer, first, count, delivered, allZero);
    }
    static constexpr int32_t kStatus = 17;
    uint64_t failAt = ~uint64_t(0);
    int failures = 0;
    std::mutex mutex;
    std::vector<uint64_t> reads; // first sectors asked for, in order
    std::vector<std::thread::id> threads;
};

// A raw output that records its writes and the thread of each.
class RecordingOutput : public LocalDisk {
public:
    RecordingOutput() : LocalDisk(nullptr) { }
    int32_t Write(const void* buffer, uint64_t first, uint32_t count, bool allZero) override
    {
        writes.emplace_back(first, count);
        threads.push_back(std::this_thread::get_id());
        return LocalDisk::Write(buffer, first, count, allZero);
    }
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    std::vector<std::thread::id> threads;
};

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(S("in.img"), std::ios::binary) << data;
        ASSERT_EQ(input.CreateInputImage(W("in.img"), nullptr), 0);
        std::wstring out = W("out.img");
        ASSERT_EQ(output.CreateOutputImage(out, kSectors, IMAGE_TYPE_RAW, nullptr), 0);
        hooks.progress = [this](uint32_t) { EXPECT_EQ(std::this_thread::get_id(), caller); };
    }
    std::wstring W(const std::string& name) const { return (path / name).wstring(); }
    std::string S(const std::string& name) const { return (path / name).string(); }

    // The writes are the chunks of the grid from the start, each once, in order.
    void ExpectChunksInOrder(uint64_t chunks)
    {
        ASSERT_EQ(output.writes.size(), chunks);
        for (uint64_t i = 0; i < chunks; ++i)
            EXPECT_EQ(output.writes[i], std::make_pair(i * kChunk, kChunk)) << i;
        for (std::thread::id id : output.threads)
            EXPECT_EQ(id, caller);
    }
    // The reads went on a thread of their own.
    void ExpectReadsAhead()
    {
        ASSERT_FALSE(input.threads.empty());
        for (std::thread::id id : input.threads)
            EXPECT_NE(id, caller);
    }

    w32::testing::TempDir temp{"dux_read_ahead"};
    const fs::path path = temp.root();
    const std::string data = Pattern(kSectors * 512);
    const std::thread::id caller = std::this_thread::get_id();
    FaultyInput input;
    RecordingOutput output;
    CopyHooks hooks;
};

TEST_F(ReadAhead, AFailedReadEndsTheCopyAfterTheChunksBeforeIt)
{
    // With and without a retry hook that declines.
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        input.reads.clear();
        input.threads.clear();
        output.writes.clear();
        output.threads.clear();
        input.failAt = 20 * kChunk;
        input.failures = -1;
        int questions = 0;
        hooks.retryRead = nullptr;
        if (asked)
            hooks.retryRead = [&](int32_t status) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(status, FaultyInput::kStatus);
                ++questions;
                return false;
            };
        CopyOutcome outcome = CopyDisk(input, output, kChunk, hooks);
        EXPECT_EQ(outcome.end, CopyEnd::ReadFailed);
        EXPECT_EQ(outcome.status, FaultyInput::kStatus);
        EXPECT_FALSE(outcome.earlyEnd);
        EXPECT_EQ(outcome.position, 20 * kChunk);
        EXPECT_EQ(outcome.total, kSectors);
        EXPECT_EQ(questions, asked ? 1 : 0);
        ExpectChunksInOrder(20);
        // Nothing is read past the failed chunk.
        EXPECT_EQ(input.reads.back(), 20 * kChunk);
        ExpectReadsAhead();
    }
}

TEST_F(ReadAhead, NothingIsWrittenAfterACancel)
{
    // The cancel comes at the poll before chunk 30 (after one poll per chunk).
    int polls = 0;
    size_t writesAtCancel = 0;
    hooks.cancelled = [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        if (++polls <= 30)
            return false;
        writesAtCancel = output.writes.size();
        return true;
    };
    CopyOutcome outcome = CopyDisk(input, output, kChunk, hooks);
    EXPECT_EQ(outcome.end, CopyEnd::Cancelled);
    EXPECT_EQ(outcome.position, 30 * kChunk);
    EXPECT_EQ(polls, 31);
    EXPECT_EQ(writesAtCancel, 30u);
    ExpectChunksInOrder(30);
    // The reader stopped within its buffers' reach of the cancel.
    EXPECT_LE(input.reads.size(), 33u);
    ExpectReadsAhead();
}

TEST_F(ReadAhead, ARetriedReadIsReadAgainAtItsPosition)
{
    input.failAt = 9 * kChunk;
    input.failures = 1;
    int questions = 0;
    hooks.retryRead = [&](int32_t status) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(status, FaultyInput::kStatus);
        // Every chunk before the failed one is written before the question.
        EXPECT_EQ(output.writes.size(), 9u);
        ++questions;
        return true;
    };
    CopyOutcome outcome = CopyDisk(input, output, kChunk, hooks);
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(outcome.position, kSectors);
    EXPECT_EQ(questions, 1);
    // Each chunk read once, the failed one twice in a row.
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < kChunks; ++i) {
        expected.push_back(i * kChunk);
        if (i == 9)
            expected.push_back(i * kChunk);
    }
    EXPECT_EQ(input.reads, expected);
    ExpectChunksInOrder(kChunks);
    ExpectReadsAhead();
    ASSERT_EQ(output.Flush(), 0);
    EXPECT_EQ(w32::testing::readFile(S("out.img")), data);
}

} // namespace
