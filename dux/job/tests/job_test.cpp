// The shared copy loop and the conversion job over scripted endpoints, and one
// job between two real image files.
#include "dux/job/ConvertJob.h"
#include "dux/job/DiskCopy.h"
#include "dux/job/tests/job_ends.h"
#include "dux/texts/LanguageManager.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/PhysicalDiskSource.h"
#include "dux/texts/Error.h"
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

using namespace job_ends;

namespace {

// An endpoint over a byte vector, with scripted failures.
class FakeDisk : public IDisk {
public:
    // The vector starts zeroed, so a new disk reads as zeros everywhere until Fill or Write
    // changes it. Each sector number a test sees is in units of this disk's own sector size.
    FakeDisk(uint64_t sectors, uint32_t sectorSize = 512) : bytes(sectors * sectorSize), size(sectorSize) { }

    // Both ways of opening succeed without doing anything, because the constructor has already
    // made the disk.
    dux::Error CreateInputImage(const std::wstring&, IJobWindow*) override { return {}; }
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    // Takes one scripted status per reopen. Once the list is empty every further reopen fails with
    // 24, so a test has to script the 0 that lets a retry go on.
    dux::Error ToRepeat() override { return Status(repeatResults.empty() ? 24 : Pop(repeatResults)); }
    // The call is recorded before the failure lookup, so reads.size() is already the 1-based
    // number of this call and failed calls stay in the list. allZero is only ever cleared here:
    // the caller must pass it in as true for a range of zeros to be reported as such.
    dux::Error Read(void* buffer, uint64_t& first, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        reads.push_back({first, count});
        if (auto f = readFailures.find(reads.size()); f != readFailures.end()) {
            delivered = 0;
            return Status(f->second);
        }
        // Only a read that starts before shortReadAt and ends after it is cut. With shortReadAt =
        // 100, a read of 128 sectors from 0 delivers 100; the next one, from 100, is delivered in
        // full. Zero switches the cut off.
        delivered = std::min<uint64_t>(
            count, shortReadAt && first + count > shortReadAt && first < shortReadAt ? shortReadAt - first : count);
        // The start of the read decides, not its end. With endAt = 200, a read of 128 sectors from
        // 128 still delivers everything up to 255, and the read from 256 is the first to fail.
        if (endAt && first >= endAt) {
            delivered = 0;
            return Status(24);
        }
        std::memcpy(buffer, bytes.data() + first * size, size_t(delivered) * size);
        // One nonzero byte settles the answer, so the scan covers the delivered bytes only as far
        // as the first of them.
        for (size_t i = 0; i < size_t(delivered) * size; ++i)
            if (static_cast<uint8_t*>(buffer)[i] != 0) {
                allZero = false;
                break;
            }
        return {};
    }
    // Recorded first, like a read, so writes also holds the attempts that failed. A failed write
    // leaves the bytes as they were, which lets a test compare contents after a retry.
    dux::Error Write(const void* buffer, uint64_t first, uint32_t count, bool allZero) override
    {
        writes.push_back({first, count, allZero});
        // When the test has set a reason, its text is kept and its code is replaced by the
        // scripted one. Otherwise the status carries the plain errorText.
        if (auto f = writeFailures.find(writes.size()); f != writeFailures.end())
            return failure ? failure.WithCode(f->second) : Status(f->second);
        // The limit is checked in bytes against the whole disk, so a write that runs even one
        // sector past the end gives 7 and changes nothing.
        if ((first + count) * size > bytes.size())
            return Status(7);
        std::memcpy(bytes.data() + first * size, buffer, size_t(count) * size);
        return {};
    }
    ImageFileType GetImageType() override { return type; }
    uint64_t GetSectorCount() override { return bytes.size() / size; }
    uint32_t GetSectorSize() override { return size; }
    uint32_t GetBufferSize() override { return bufferSize; }
    bool UnwrittenReadsZero() override { return unwrittenReadsZero; }
    // Gives the length of the known empty stretch that starts at first, at most limit. Without a
    // scripted map it is 0, which claims nothing about the sectors, so they have to be read.
    uint64_t ZeroRunSectors(uint64_t first, uint64_t limit) override { return zeroRun ? zeroRun(first, limit) : 0; }
    // Counted even when the scripted result is a failure, so flushes tells how often the job
    // tried.
    dux::Error Flush() override
    {
        ++flushes;
        return Status(flushResult);
    }
    // A status of the script as a failure with the disk's error text.
    dux::Error Status(int32_t status) const { return status == 0 ? dux::Error() : dux::Error(status, errorText); }
    // Only counts. The bytes stay, so a test can see that the job dropped its output and still
    // look at what was written.
    void Delete() override { ++deletes; }

    // The list must not be empty; both callers test for that first and supply their own default.
    static int32_t Pop(std::vector<int32_t>& values)
    {
        int32_t v = values.front();
        values.erase(values.begin());
        return v;
    }

    // Holds the count that was asked for, not the count delivered, so a short read shows here at
    // its full size.
    struct ReadCall {
        uint64_t first;
        uint32_t count;
    };
    struct WriteCall {
        uint64_t first;
        uint32_t count;
        bool allZero;
    };
    std::vector<uint8_t> bytes;
    uint32_t size;
    // In bytes: 65536 is 128 sectors of 512, the chunk that a plain file-to-file job derives from
    // it.
    uint32_t bufferSize = 65536;
    ImageFileType type = IMAGE_TYPE_RAW;
    std::vector<ReadCall> reads;
    std::vector<WriteCall> writes;
    std::map<size_t, int32_t> readFailures; // call number (1-based) -> status
    std::map<size_t, int32_t> writeFailures; // call number (1-based) -> status
    std::vector<int32_t> repeatResults;
    uint64_t endAt = 0; // reads from this sector on give 24 and nothing
    uint64_t shortReadAt = 0; // a read across this sector stops at it
    int32_t flushResult = 0;
    int flushes = 0, deletes = 0;
    bool unwrittenReadsZero = false;
    std::function<uint64_t(uint64_t first, uint64_t limit)> zeroRun; // the input's allocation map
    std::wstring errorText;
    // Left empty, it makes a failed write fall back to errorText.
    dux::Error failure; // the reason a failed write records where it is found
};

// The pattern depends on the byte's place on the disk, so a sector copied to a neighbouring
// position is noticed. i * 7 % 251 runs through all of 0 to 250 within 251 bytes, so a sector of
// 512 bytes or more never comes out all zero, whatever the seed. With a seed of up to 4 not even a
// single byte is zero, as 4 + 250 + 1 is 255.
void Fill(FakeDisk& disk, uint64_t fromSector, uint64_t sectors, uint8_t seed)
{
    for (uint64_t i = fromSector * disk.size; i < (fromSector + sectors) * disk.size; ++i)
        disk.bytes[i] = uint8_t(seed + i * 7 % 251 + 1);
}

// Stands for the window of the job. It keeps everything the job posts in the order it came, and
// answers the job's questions from a script.
class RecordingPage : public IConvertPage {
public:
    void PostProgress(int percent) override { progress.push_back(percent); }
    void PostLog(int level, const std::wstring& text) override { lines.push_back({level, text}); }
    void PostEnd(ConvertResult result) override { ends.push_back(result); }
    // Each question uses up one answer, nonzero meaning retry. With none left the retry is
    // declined, so a test that scripts no answers sees the job give up at its first failure.
    bool AskRetry(const std::wstring& text, const std::wstring& caption) override
    {
        asked.push_back(caption);
        askedTexts.push_back(text);
        return answers.empty() ? false : FakeDisk::Pop(answers) != 0;
    }
    // With cancelAfterChecks = 2 the first two checks give false and the third and all later ones
    // give true. A negative value never cancels and does not count the checks.
    bool IsCancelled() override { return cancelAfterChecks >= 0 && checks++ >= cancelAfterChecks; }

    // Compares the whole text and ignores the level, so part of a line does not match.
    bool HasLine(const std::wstring& text) const
    {
        for (const auto& line : lines)
            if (line.second == text)
                return true;
        return false;
    }

    std::vector<int> progress;
    std::vector<std::pair<int, std::wstring>> lines;
    std::vector<ConvertResult> ends;
    std::vector<std::wstring> asked;
    std::vector<std::wstring> askedTexts;
    std::vector<int32_t> answers;
    int cancelAfterChecks = -1;
    int checks = 0;
};

// Loads the default phrases once, before the first test of the suite. Tests that compare posted
// lines with their English text need this fixture; the plain CopyDisk tests look only at codes and
// bytes.
struct Phrases : ::testing::Test {
    static void SetUpTestSuite() { LoadDefaultPhrases(); }
};

TEST(CopyDisk, ChunksOfTheTotal)
{
    // Percentages are rounded down: of 300 sectors, 128 are 42 percent and 256 are 85. An empty
    // disk completes without a read or a progress call, and a chunk size of 0 is taken as 1
    // sector.
    struct Case {
        uint64_t total;
        uint32_t chunk;
        std::vector<uint32_t> counts;
        std::vector<uint32_t> percents;
    } cases[] = {
        {0, 128, {}, {}},
        {128, 128, {128}, {100}},
        {300, 128, {128, 128, 44}, {42, 85, 100}},
        {3, 0, {1, 1, 1}, {33, 66, 100}},
    };
    for (const Case& c : cases) {
        FakeDisk in(c.total), out(c.total);
        Fill(in, 0, c.total, 3);
        std::vector<uint32_t> percents;
        CopyHooks hooks;
        hooks.progress = [&](uint32_t p) { percents.push_back(p); };
        CopyOutcome outcome = CopyDisk(in, out, c.chunk, hooks);
        EXPECT_EQ(outcome.end, CopyEnd::Completed);
        std::vector<uint32_t> counts;
        for (const auto& r : in.reads)
            counts.push_back(r.count);
        EXPECT_EQ(counts, c.counts) << c.total;
        EXPECT_EQ(percents, c.percents) << c.total;
        EXPECT_EQ(out.bytes, in.bytes);
    }
}

// Chunks 0 and 2 hold data (sector 300 lies in 256 to 383), chunks 1 and 3 are empty. This output
// does not promise that unwritten space reads as zeros, so the empty chunks must still be written,
// only with the flag set.
TEST(CopyDisk, AllZeroChunksAreFlaggedToTheOutput)
{
    FakeDisk in(512), out(512);
    Fill(in, 0, 128, 1);
    Fill(in, 300, 1, 2);
    CopyDisk(in, out, 128, {});
    ASSERT_EQ(out.writes.size(), 4u);
    EXPECT_FALSE(out.writes[0].allZero);
    EXPECT_TRUE(out.writes[1].allZero);
    EXPECT_FALSE(out.writes[2].allZero);
    EXPECT_TRUE(out.writes[3].allZero);
}

TEST(CopyDisk, AnInputThatEndsEarlyFails)
{
    FakeDisk in(300), out(300);
    // Two chunks of 128 are read whole, and the third read, at 256, gets nothing. The endpoint's
    // 24 must come out as read error 3 with earlyEnd set, and position is the first sector that
    // was not copied.
    in.endAt = 256;
    CopyOutcome outcome = CopyDisk(in, out, 128, {});
    EXPECT_EQ(outcome.end, CopyEnd::ReadFailed);
    EXPECT_EQ(outcome.error.Code(), 3);
    EXPECT_TRUE(outcome.earlyEnd);
    EXPECT_EQ(outcome.position, 256u);
}

TEST(CopyDisk, ShortReadsGoOnWhereTheyStopped)
{
    FakeDisk in(300), out(300);
    Fill(in, 0, 300, 9);
    // The first read asks for 128 sectors and gets 100. The next must start at 100, not at 128, or
    // 28 sectors would be lost.
    in.shortReadAt = 100;
    CopyOutcome outcome = CopyDisk(in, out, 128, {});
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(in.reads[1].first, 100u);
    EXPECT_EQ(out.bytes, in.bytes);
}

TEST(CopyDisk, ShortReadsIntoLargerOutputSectorsStayInPlace)
{
    // A source that delivers fewer sectors than asked (the physical source
    // stops at the start of each used run) into an output of 4096-byte
    // sectors: every write still starts on an output sector boundary.
    FakeDisk in(64, 512), out(8, 4096);
    Fill(in, 0, 64, 3);
    // Three sectors of 512 bytes are 1536 bytes, less than one output sector. The copy therefore
    // has to collect the rest of the chunk before it writes.
    in.shortReadAt = 3;
    CopyOutcome outcome = CopyDisk(in, out, 16, {});
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(out.bytes, in.bytes);
    for (const auto& w : out.writes)
        EXPECT_EQ(w.first % 2, 0u) << w.first; // 16 input sectors are 2 output sectors

    // A later part of a chunk that fails fails the chunk; nothing of it is written.
    FakeDisk failing(64, 512), target(8, 4096);
    failing.shortReadAt = 3;
    // The second read is the one that fetches the rest of the first chunk after its 3 sectors.
    failing.readFailures[2] = 3;
    CopyOutcome failed = CopyDisk(failing, target, 16, {});
    EXPECT_EQ(failed.end, CopyEnd::ReadFailed);
    EXPECT_EQ(failed.error.Code(), 3);
    EXPECT_TRUE(target.writes.empty());
}

TEST(CopyDisk, FailedWriteEndsTheCopyWithItsStatus)
{
    FakeDisk in(1000), out(1000);
    // The third of the eight writes fails. Exactly three reads show that the copy neither reads
    // ahead of a write nor goes on after it failed.
    out.writeFailures[3] = 4;
    CopyOutcome outcome = CopyDisk(in, out, 128, {});
    EXPECT_EQ(outcome.end, CopyEnd::WriteFailed);
    EXPECT_EQ(outcome.error.Code(), 4);
    EXPECT_EQ(in.reads.size(), 3u);
}

TEST(CopyDisk, LargeSectorsMapThroughBytes)
{
    // One input sector is 8 output sectors. The 37 sectors go in chunks of 16, 16 and 5, so the
    // second write starts at 16 * 8 = 128 and the last one has 5 * 8 = 40 sectors.
    FakeDisk in(37, 4096), out(37 * 8, 512);
    Fill(in, 0, 37, 5);
    CopyOutcome outcome = CopyDisk(in, out, 16, {});
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(out.bytes, in.bytes);
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[1].first, 128u);
    EXPECT_EQ(out.writes[2].count, 5u * 8);
    EXPECT_EQ(OutputSectors(37, 4096), 296u);
    EXPECT_EQ(OutputSectors(37, 512), 37u);

    // Here the output's sectors are the larger ones, and neither the chunk of 5 nor the total of
    // 27 is a multiple of 8. The last 3 input sectors fill only part of the fourth output sector,
    // so the comparison covers just the length of the input. No write may come out with a count of
    // 0 from the division.
    FakeDisk small(3 * 8 + 3, 512), large(4, 4096);
    Fill(small, 0, 27, 1);
    EXPECT_EQ(CopyDisk(small, large, 5, {}).end, CopyEnd::Completed);
    EXPECT_TRUE(std::equal(small.bytes.begin(), small.bytes.end(), large.bytes.begin()));
    for (const auto& w : large.writes)
        EXPECT_GT(w.count, 0u);

    // 520 and 512 do not divide each other, so sectors cannot be mapped either way and the copy is
    // refused.
    FakeDisk odd(10, 520);
    EXPECT_EQ(CopyDisk(odd, out, 16, {}).end, CopyEnd::Unsupported);
}

// The usual chunk is the output's buffer in sectors of 512 bytes: 2 MiB gives 4096, 65536 gives
// 128, and 100 bytes, less than a sector, still give 1. A physical source stays at 128 even for a
// 2 MiB buffer. Some pairs of formats and ends take 16384 sectors (8 MiB) whatever the buffer; the
// last case gets there through the target row's vmTargetTakesLargeChunks.
TEST_F(Phrases, ChunkSizesOfTheJob)
{
    struct Case {
        ConvertEnd source, target;
        ImageFileType in, out;
        uint32_t outBuffer;
        uint32_t chunk;
    } cases[] = {
        {ConvertEnd::Local(Kind::File), ConvertEnd::Local(Kind::File), IMAGE_TYPE_RAW, IMAGE_TYPE_VHD_DYNAMIC, 2 << 20,
         4096},
        {ConvertEnd::Local(Kind::File), ConvertEnd::Local(Kind::File), IMAGE_TYPE_RAW, IMAGE_TYPE_QCOW2_V3, 65536, 128},
        {ConvertEnd::Local(Kind::File), ConvertEnd::Local(Kind::File), IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, 100, 1},
        {ConvertEnd::Local(Kind::PhysicalDisk), ConvertEnd::Local(Kind::File), IMAGE_TYPE_RAW, IMAGE_TYPE_VHD_DYNAMIC,
         2 << 20, 128},
        {ConvertEnd::Local(Kind::File), kEsxiDisk, IMAGE_TYPE_VHD_FIXED, IMAGE_TYPE_VMDK_ESX_THIN, 65536, 16384},
        {ConvertEnd::Local(Kind::File), kEsxiDisk, IMAGE_TYPE_VHDX_FIXED, IMAGE_TYPE_VMDK_ESX_THIN, 65536, 128},
        {ConvertEnd::Local(Kind::File), ConvertEnd::Local(Kind::File), IMAGE_TYPE_VHDX_DYNAMIC,
         IMAGE_TYPE_VMDK_GROWABLE, 65536, 16384},
        {kHyperVDisk, kAwsVm, IMAGE_TYPE_VHD_DYNAMIC, IMAGE_TYPE_UNKNOWN, 65536, 16384},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_source = c.source;
        state.m_target = c.target;
        RecordingPage page;
        ConversionJob job(state, page);
        // The job is only asked for a size and copies nothing, so tiny disks will do.
        FakeDisk in(8), out(8);
        in.type = c.in;
        out.type = c.out;
        out.bufferSize = c.outBuffer;
        EXPECT_EQ(job.ChunkSectorsFor(in, out), c.chunk) << int(c.source.kind) << "->" << int(c.target.kind);
    }
}

TEST_F(Phrases, RetryReadsAgainAfterTheEndpointRecovers)
{
    ConvertJobState state;
    state.m_source = state.m_target = ConvertEnd::Local(Kind::File);
    RecordingPage page;
    page.answers = {1, 1};
    ConversionJob job(state, page);
    FakeDisk in(300), out(300);
    Fill(in, 0, 300, 4);
    // Only call number 2 fails. The read after the successful reopen is call number 3, so it goes
    // through without the script being cleared.
    in.readFailures[2] = 3;
    in.repeatResults = {24, 0}; // the first reopen fails, the box comes again
    in.errorText = L"disk gone";
    EXPECT_EQ(job.ConvertImage(in, out), CONVERT_SUCCESS);
    EXPECT_EQ(out.bytes, in.bytes);
    EXPECT_EQ(page.asked.size(), 2u);
    EXPECT_EQ(page.asked[0], L"File read error!");
    EXPECT_TRUE(page.HasLine(L"Reread ok. Converting..."));
    // One flush, at the end of the whole copy and not one for each attempt. The output of a
    // successful job must not be deleted.
    EXPECT_EQ(out.flushes, 1);
    EXPECT_EQ(out.deletes, 0);
}

// A failed write asks with the reason the endpoint found (the system's words
// for the full disk), not only the format's own text, and posts it after the
// failure's line when the retry is declined.
TEST_F(Phrases, AFailedWriteAsksAndPostsTheEndpointsReason)
{
    ConvertJobState state;
    state.m_source = state.m_target = ConvertEnd::Local(Kind::File);
    RecordingPage page;
    ConversionJob job(state, page);
    FakeDisk in(300), out(300);
    Fill(in, 0, 300, 4);
    out.writeFailures[2] = 4;
    out.errorText = L"Write file error 0x1c!";
    // Its text differs from errorText on purpose, so the test can tell which of the two reached
    // the question. The code 1 is replaced by the 4 scripted for the write.
    out.failure = dux::Error(1, L"cannot write out.qcow2: No space left on device");
    EXPECT_NE(job.ConvertImage(in, out), CONVERT_SUCCESS);
    ASSERT_EQ(page.askedTexts.size(), 1u);
    EXPECT_EQ(page.askedTexts[0], L"cannot write out.qcow2: No space left on device");
    const auto failure = std::find_if(page.lines.begin(), page.lines.end(),
                                      [](const auto& line) { return line.second == L"Error write file"; });
    ASSERT_NE(failure, page.lines.end());
    // Must come before failure[1] is read: the failure's line could be the last one posted.
    ASSERT_NE(failure + 1, page.lines.end());
    EXPECT_EQ(failure[1], std::make_pair(int(JOB_LINE_ERROR), page.askedTexts[0]));
}

// Each outcome but success must delete the output exactly once, even when the copy itself went
// through and only the flush failed. An input without sectors is a success and its output is kept.
TEST_F(Phrases, OutcomesOfConvertImage)
{
    struct Case {
        const char* name;
        std::function<void(FakeDisk& in, FakeDisk& out, RecordingPage& page)> setup;
        ConvertResult result;
        int deletes;
    } cases[] = {
        {"cancel", [](FakeDisk&, FakeDisk&, RecordingPage& page) { page.cancelAfterChecks = 2; }, CONVERT_CANCELLED, 1},
        {"read error, cancel", [](FakeDisk& in, FakeDisk&, RecordingPage&) { in.readFailures[1] = 3; }, CONVERT_FAILED,
         1},
        {"write error, cancel", [](FakeDisk&, FakeDisk& out, RecordingPage&) { out.writeFailures[2] = 4; },
         CONVERT_FAILED, 1},
        {"failed flush", [](FakeDisk&, FakeDisk& out, RecordingPage&) { out.flushResult = 4; }, CONVERT_FAILED, 1},
        {"early end", [](FakeDisk& in, FakeDisk&, RecordingPage&) { in.endAt = 200; }, CONVERT_FAILED, 1},
        {"zero sectors", [](FakeDisk& in, FakeDisk&, RecordingPage&) { in.bytes.clear(); }, CONVERT_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        // Everything is new for each case, because the scripts count calls from the start of a
        // disk or page.
        ConvertJobState state;
        RecordingPage page;
        ConversionJob job(state, page);
        FakeDisk in(1000), out(1000);
        c.setup(in, out, page);
        EXPECT_EQ(job.ConvertImage(in, out), c.result) << c.name;
        EXPECT_EQ(out.deletes, c.deletes) << c.name;
    }
}

TEST_F(Phrases, EndpointFactory)
{
    ConvertJobState state;
    RecordingPage page;
    ConversionJob job(state, page);
    std::shared_ptr<IDisk> disk;
    EXPECT_EQ(job.CreateIDisk(ConvertEnd{}, true, disk), 2);
    // The extra parentheses are needed: braces do not protect a comma from the preprocessor, which
    // would otherwise split the macro's argument there.
    EXPECT_EQ(job.CreateIDisk((ConvertEnd{&kEsxi, Kind::File}), true, disk), 2);
    EXPECT_EQ(job.CreateIDisk(ConvertEnd::Local(Kind::File), true, disk), 0);
    EXPECT_NE(dynamic_cast<LocalDisk*>(disk.get()), nullptr);
    // The three kinds that read from the running machine share one class.
    for (ConvertEnd kind : {ConvertEnd::Local(Kind::Volume), ConvertEnd::Local(Kind::PhysicalDisk),
                            ConvertEnd::Local(Kind::PhysicalMachine)}) {
        EXPECT_EQ(job.CreateIDisk(kind, true, disk), 0);
        EXPECT_NE(dynamic_cast<P2V*>(disk.get()), nullptr);
    }
    EXPECT_EQ(job.CreateIDisk(kOvirtVm, false, disk), 2);
    // disk still held the endpoint of the last loop round, so this shows that a refused request
    // also clears the caller's pointer.
    EXPECT_EQ(disk, nullptr);
    // A maker may refuse one direction by returning null. The job then gives 2, the same status as
    // with no maker at all.
    RegisterEndpointMaker(kOvirtVm, [](const EndpointRequest& request) {
        return request.input ? nullptr : std::make_shared<FakeDisk>(1);
    });
    EXPECT_EQ(job.CreateIDisk(kOvirtVm, false, disk), 0);
    EXPECT_NE(dynamic_cast<FakeDisk*>(disk.get()), nullptr);
    EXPECT_EQ(job.CreateIDisk(kOvirtVm, true, disk), 2);
    // Registrations outlive the job. Left in place, this one would reach the tests that follow,
    // and DispatchOfTheJob counts on this end having no maker.
    RegisterEndpointMaker(kOvirtVm, nullptr);
}

// The number of passes depends on both ends. A VM source runs one pass per VM, and so does a file
// source when the target's row has targetRunsVmLoop, hence 3 for kOvirtVm but 1 for kEsxiVm with
// the same count. A physical machine with a count of 0 still gets its one pass.
TEST_F(Phrases, DispatchOfTheJob)
{
    struct Case {
        ConvertEnd source, target;
        ConvertResult result;
        const wchar_t* line; // an error line the job posts
        size_t passes; // "Started" lines
        size_t sourceVms = 3;
    } cases[] = {
        {ConvertEnd::Local(Kind::File), kEsxiVm, CONVERT_FAILED, L"Invalid parameter.", 1},
        {ConvertEnd::Local(Kind::File), ConvertEnd{}, CONVERT_FAILED, L"Invalid parameter.", 1},
        {kEsxiVm, ConvertEnd::Local(Kind::File), CONVERT_FAILED, L"Conversion failed", 3},
        {ConvertEnd::Local(Kind::File), kEsxiDisk, CONVERT_FAILED,
         L"This kind of target is not available in this build.", 1},
        {ConvertEnd::Local(Kind::PhysicalMachine), kHyperVVm, CONVERT_FAILED,
         L"This kind of target is not available in this build.", 1, 0},
        {ConvertEnd::Local(Kind::File), kOvirtVm, CONVERT_FAILED,
         L"This kind of target is not available in this build.", 3},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_source = c.source;
        state.m_target = c.target;
        state.m_sourceVmCount = c.sourceVms;
        RecordingPage page;
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), c.result);
        EXPECT_TRUE(page.HasLine(c.line)) << int(c.source.kind) << "->" << int(c.target.kind);
        size_t started = 0;
        for (const auto& line : page.lines)
            started += line.second == L"Started";
        EXPECT_EQ(started, c.passes) << int(c.source.kind) << "->" << int(c.target.kind);
        // One end message for the job, however many passes it ran.
        ASSERT_EQ(page.ends.size(), 1u);
        EXPECT_EQ(page.ends[0], c.result);
    }
}

TEST_F(Phrases, RegisteredFlowRunsEveryPassUntilACancel)
{
    std::vector<size_t> passes;
    // Pass 0 fails and the job goes on to pass 1; the cancel there ends it, so pass 2 of the 3 is
    // never run and the cancel is the job's result.
    RegisterTargetFlow(kProxmoxVm, [&](ConversionJob&, size_t pass) {
        passes.push_back(pass);
        return pass == 1 ? CONVERT_CANCELLED : CONVERT_FAILED;
    });
    ConvertJobState state;
    state.m_source = kEsxiVm;
    state.m_target = kProxmoxVm;
    state.m_sourceVmCount = 3;
    RecordingPage page;
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_CANCELLED);
    EXPECT_EQ(passes, (std::vector<size_t>{0, 1}));
    // The flow holds a reference to the local passes, so it must be unregistered before the test
    // returns.
    RegisterTargetFlow(kProxmoxVm, nullptr);
}

TEST_F(Phrases, FileToFileJob)
{
    w32::testing::TempDir temp("dux_job");
    const fs::path dir = temp.root();
    std::string data(3 << 20, '\0');
    // One nonzero byte in every 192 KiB, 16 in all, so the image is almost entirely zeros and a
    // misplaced or dropped stretch still shows.
    for (size_t i = 0; i < data.size(); i += 65536 * 3)
        data[i] = char(1 + i % 200);
    // The stream is a temporary, closed at the end of this statement, so the data is on file
    // before the job opens it.
    std::ofstream(dir / "in.img", std::ios::binary) << data;

    ConvertJobState state;
    state.m_source = state.m_target = ConvertEnd::Local(Kind::File);
    state.m_strInputPath = (dir / "in.img").wstring();
    state.m_strOutputPath = (dir / "out.vhd").wstring();
    state.m_outputImageFormat = IMAGE_TYPE_VHD_DYNAMIC;
    RecordingPage page;
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_TRUE(page.HasLine(L"Converted successfully!"));
    EXPECT_TRUE(page.HasLine(L"New file " + (dir / "out.vhd").wstring()));
    EXPECT_EQ(page.progress.back(), 100);

    // Reads the result back through the image reader, since the bytes of a dynamic VHD file are
    // not laid out like the disk they hold.
    LocalDisk check(nullptr);
    ASSERT_EQ(check.CreateInputImage((dir / "out.vhd").wstring(), nullptr).Code(), 0);
    std::vector<uint8_t> back(data.size());
    uint64_t first = 0;
    uint32_t delivered = 0;
    // Starts as true because a reader may only clear the flag.
    bool zero = true;
    // The whole disk in one call: 3 MiB are 6144 sectors of 512 bytes.
    ASSERT_EQ(check.Read(back.data(), first, uint32_t(data.size() / 512), delivered, zero).Code(), 0);
    EXPECT_EQ(std::string(back.begin(), back.end()), data);
}

// A local job that cannot open its input or make its output says why: the
// failure's line, then the reason the endpoint or the image gave.
TEST_F(Phrases, FileJobRefusalsSayWhy)
{
    w32::testing::TempDir temp("dux_job");
    const fs::path dir = temp.root();
    std::ofstream(dir / "in.img", std::ios::binary) << std::string(1 << 20, '\x01');
    // A folder with the name of an image, so that the refusal has to come from what it is and not
    // from its extension.
    fs::create_directory(dir / "folder.vhdx");
    struct Case {
        fs::path input, output;
        std::wstring failure, reason;
    } cases[] = {
        {dir / "folder.vhdx", dir / "out.vhd", L"Error opening image", L"it is a folder, not a regular file"},
        {dir / "in.xyz", dir / "out.vhd", L"Error opening image", L"which names no image type"},
        {dir / "in.img", dir / "missing" / "out.vhd", L"Error creating image", L"No such file or directory"},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_source = state.m_target = ConvertEnd::Local(Kind::File);
        state.m_strInputPath = c.input.wstring();
        state.m_strOutputPath = c.output.wstring();
        state.m_outputImageFormat = IMAGE_TYPE_VHD_DYNAMIC;
        RecordingPage page;
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), CONVERT_FAILED) << c.input;
        size_t at = 0;
        while (at < page.lines.size() && page.lines[at].second != c.failure)
            ++at;
        // Covers both ways to fail: if the line was not found, at equals the size, and if it was
        // the last line there is no reason after it.
        ASSERT_LT(at + 1, page.lines.size()) << c.input;
        EXPECT_EQ(page.lines[at + 1].first, JOB_LINE_ERROR);
        EXPECT_NE(page.lines[at + 1].second.find(c.reason), std::wstring::npos)
            << c.input << ": " << dux_formats::WideToUtf8(page.lines[at + 1].second);
        // A refused job must not leave an output file behind.
        EXPECT_FALSE(fs::exists(c.output));
    }
}

TEST_F(Phrases, UsageReportAndThreadExitCode)
{
    std::vector<UsageReportInfo> opened;
    // The opener is shared by all jobs and refers to the local list, so it has to be taken out
    // again before the list goes away.
    ConversionJob::SetUsageReportOpener([&](const UsageReportInfo& report) { opened.push_back(report); });
    ConvertJobState state;
    state.m_source = ConvertEnd::Local(Kind::File);
    // No flow is registered for this target, so the job fails. The report must still carry the
    // ends, formats and input size from the state.
    state.m_target = kEsxiVm;
    state.m_inputImageFormat = IMAGE_TYPE_VHDX_DYNAMIC;
    state.m_ullInputSize = 1ull << 30;
    state.m_outputImageFormat = IMAGE_TYPE_VMDK_GROWABLE;
    RecordingPage page;
    ConversionJob job(state, page);
    // The thread's exit code is the job's result; the report is opened
    // before the end message, whatever the outcome.
    EXPECT_EQ(ConvertThreadProc(&job), uint32_t(CONVERT_FAILED));
    ConversionJob::SetUsageReportOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].source, ConvertEnd::Local(Kind::File));
    EXPECT_EQ(opened[0].intype, IMAGE_TYPE_VHDX_DYNAMIC);
    EXPECT_EQ(opened[0].insize, 1ull << 30);
    EXPECT_EQ(opened[0].target, kEsxiVm);
    EXPECT_EQ(opened[0].outtype, int32_t(IMAGE_TYPE_VMDK_GROWABLE));
    EXPECT_EQ(opened[0].page, 17);
    EXPECT_EQ(opened[0].res, uint32_t(CONVERT_FAILED));
    // The state keeps the report too, with the same result as the one handed to the opener.
    EXPECT_EQ(state.m_usageReport.res, uint32_t(CONVERT_FAILED));
    ASSERT_EQ(page.ends.size(), 1u);
    // Without a job the thread has nothing to run and must report a failure, not crash.
    EXPECT_EQ(ConvertThreadProc(nullptr), uint32_t(CONVERT_FAILED));
}

TEST(GuidSuffix, ThirtyThreeCharactersEachTimeNew)
{
    std::wstring a = L"OS_Disk_", b = L"OS_Disk_";
    ASSERT_TRUE(AppendGuidSuffix(a));
    ASSERT_TRUE(AppendGuidSuffix(b));
    // The suffix is an underscore and 32 hexadecimal digits in capitals, without dashes or braces.
    // The name already ends in an underscore, so two of them stand before the digits.
    EXPECT_EQ(a.size(), 8u + 33u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 9), L"OS_Disk__");
    EXPECT_EQ(a.find_first_not_of(L"0123456789ABCDEF", 9), std::wstring::npos);
}

// A chunk that holds data is read around its holes: only the data pieces
// are read, in runs, and the chunk still reaches the output whole.
TEST(CopyDisk, ChunksWithDataAreReadAroundTheirHoles)
{
    // Four chunks of 2048 sectors. The data at 2176 to 2431 fills two pieces of 128 sectors, which
    // are joined into one read of 256. The single sector 8191 costs its whole piece, from 8064 on.
    // The other chunks are never read, yet they are written with the zero flag because this output
    // needs them.
    FakeDisk in(8192), out(8192);
    Fill(in, 2048 + 128, 256, 4); // 128 KiB of data inside the second chunk
    Fill(in, 8191, 1, 5); // and the last sector
    CopyHooks hooks;
    // Answers true only if the whole range misses both stretches of data. A range that touches
    // either by one sector counts as unknown and is read.
    hooks.knownZero = [](uint64_t first, uint32_t count) {
        auto clear = [&](uint64_t from, uint64_t to) { return first + count <= from || first >= to; };
        return clear(2048 + 128, 2048 + 384) && clear(8191, 8192);
    };
    EXPECT_EQ(CopyDisk(in, out, 2048, hooks).end, CopyEnd::Completed);
    EXPECT_EQ(out.bytes, in.bytes);
    ASSERT_EQ(out.writes.size(), 4u);
    EXPECT_TRUE(out.writes[0].allZero);
    EXPECT_FALSE(out.writes[1].allZero);
    EXPECT_FALSE(out.writes[3].allZero);
    ASSERT_EQ(in.reads.size(), 2u); // the 64 KiB pieces that hold data
    EXPECT_EQ(in.reads[0].first, 2048u + 128);
    EXPECT_EQ(in.reads[0].count, 256u);
    EXPECT_EQ(in.reads[1].first, 8192u - 128);
    EXPECT_EQ(in.reads[1].count, 128u);

    // A piece that comes short is read again with its chunk, whole.
    FakeDisk shortIn(4096), shortOut(4096);
    Fill(shortIn, 0, 4096, 6);
    shortIn.shortReadAt = 300;
    // Knows of no holes, so every piece is read and the short read at sector 300 falls inside a
    // chunk that is being read in pieces.
    hooks.knownZero = [](uint64_t, uint32_t) { return false; };
    EXPECT_EQ(CopyDisk(shortIn, shortOut, 2048, hooks).end, CopyEnd::Completed);
    EXPECT_EQ(shortOut.bytes, shortIn.bytes);
}

// Into an output whose unwritten space reads as zeros, the holes of the input
// are stepped over: the chunks after them keep to the grid of whole chunks
// (the output's blocks), and a chunk with data ends where the next hole
// starts, so that no zeros of a hole are written.
TEST(CopyDisk, StepsOverHolesAndKeepsChunksOnTheBlockGrid)
{
    struct Case {
        uint32_t outSize;
        uint64_t dataFrom, dataSectors; // in input sectors of 512 bytes
    } cases[] = {
        {512, 2048 + 640, 1024}, // starts and ends inside chunks, crosses one boundary
        {512, 4096 + 128, 128}, // inside one chunk
        {4096, 1024 + 64, 2048}, // into larger output sectors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataFrom);
        const uint64_t sectors = 8192;
        const uint32_t chunk = 2048;
        FakeDisk in(sectors), out(sectors * 512 / c.outSize, c.outSize);
        Fill(in, c.dataFrom, c.dataSectors, 9);
        const uint64_t dataEnd = c.dataFrom + c.dataSectors;
        auto clear = [&](uint64_t first, uint64_t count) { return first + count <= c.dataFrom || first >= dataEnd; };
        // Behind the data everything up to limit is empty, before it the run ends where the data
        // starts, and inside it the run is 0. It must agree with clear, as the copy is given both.
        in.zeroRun = [&](uint64_t first, uint64_t limit) -> uint64_t {
            if (first >= dataEnd)
                return limit;
            return first < c.dataFrom ? std::min(limit, c.dataFrom - first) : 0;
        };
        // Without this promise the copy could not leave holes out, and every empty chunk would
        // have to be written.
        out.unwrittenReadsZero = true;
        CopyHooks hooks;
        hooks.knownZero = [&](uint64_t first, uint32_t count) { return clear(first, count); };
        ASSERT_EQ(CopyDisk(in, out, chunk, hooks).end, CopyEnd::Completed);
        EXPECT_EQ(out.bytes, in.bytes);
        const uint64_t ratio = c.outSize / 512;
        for (const auto& w : out.writes) {
            // Back to input sectors, so that outputs of both sector sizes can be held against the
            // same grid: one sector of 4096 bytes counts as 8.
            uint64_t first = w.first * ratio, count = uint64_t(w.count) * ratio; // in input sectors
            EXPECT_EQ(first / chunk, (first + count - 1) / chunk) << "a write across a chunk boundary at " << first;
            EXPECT_FALSE(w.allZero);
            EXPECT_GE(first + count, c.dataFrom);
            // The end may pass the data only up to the next multiple of 128. In the third case the
            // data ends at 3136, so a write may reach 3200.
            EXPECT_LE(first, dataEnd);
            // Nothing past the data but the rest of its last 64 KiB piece.
            EXPECT_LE(first + count, (dataEnd + 127) / 128 * 128);
        }
    }
}

// An input that tells only its allocation map (a QCOW2, VHDX, VDI or VMDK
// image, no file holes): a chunk that starts with held data ends before the
// next empty stretch, so that the reader neither fills the empty clusters
// with zeros nor the output scans them; the empty stretch is stepped over.
// Every sector read is held by the input (to the 64 KiB piece), and the
// output gets the input's bytes.
TEST(CopyDisk, ReadsOnlyWhatTheInputsAllocationMapHolds)
{
    for (uint32_t outSize : {512u, 4096u}) {
        SCOPED_TRACE(outSize);
        const uint64_t sectors = 32768; // 16 MiB
        const uint32_t chunk = 8192; // 4 MiB, the output's block
        const uint64_t every = 2048, held = 128; // 64 KiB held in every 1 MiB
        FakeDisk in(sectors), out(sectors * 512 / outSize, outSize);
        // Each stretch of 2048 sectors holds 128, at offset 0, 256 or 512 in turn, so the data
        // does not always sit at the start of a stretch. heldAt repeats this formula, and the two
        // must be changed together.
        for (uint64_t at = 0; at < sectors; at += every)
            Fill(in, at + (at / every % 3) * 256, held, uint8_t(at));
        auto heldAt = [&](uint64_t sector) {
            uint64_t from = sector / every * every + (sector / every % 3) * 256;
            return sector >= from && sector < from + held;
        };
        // Counts the empty sectors one by one and stops at limit, at the end of the disk or at the
        // first held sector; a held start gives 0.
        in.zeroRun = [&](uint64_t first, uint64_t limit) {
            uint64_t n = 0;
            while (n < limit && first + n < sectors && !heldAt(first + n))
                ++n;
            return n;
        };
        out.unwrittenReadsZero = true;
        // The hooks are empty, so the input's own map is the only thing that can tell the copy
        // about empty space.
        ASSERT_EQ(CopyDisk(in, out, chunk, CopyHooks{}).end, CopyEnd::Completed);
        EXPECT_EQ(out.bytes, in.bytes);
        ASSERT_FALSE(in.reads.empty());
        uint64_t sectorsRead = 0;
        for (const auto& r : in.reads) {
            sectorsRead += r.count;
            // Looks at the first sector of each 64 KiB piece. The total below closes the gap: 16
            // stretches of 128 sectors are 2048, so nothing can have been read twice or beyond the
            // held pieces.
            for (uint64_t s = r.first; s < r.first + r.count; s += 128)
                EXPECT_TRUE(heldAt(s)) << "sector " << s << " is empty in the map, and was read";
        }
        EXPECT_EQ(sectorsRead, sectors / every * held);
    }
}

TEST(FileHoles, HolesOfASparseFileAreNotRead)
{
    w32::testing::TempDir temp("dux_holes");
    const fs::path dir = temp.root();
    std::string path = (dir / "sparse.img").string();
    {
        std::ofstream file(path, std::ios::binary);
        // Seeking past the end and writing there leaves the space between unwritten. The file then
        // has 64 KiB of data at 4 MiB and a single byte just before 8 MiB, with holes around them.
        file.seekp(4 << 20);
        file << std::string(65536, 'x');
        file.seekp((8 << 20) - 1);
        file << 'y';
    }
    FileHoles holes(fs::path(path).wstring());
    // The file system may round holes to its blocks; these ranges stay clear.
    EXPECT_TRUE(holes.IsHole(0, 1 << 20));
    EXPECT_TRUE(holes.IsHole(1 << 20, 1 << 20));
    // One byte more than the hole, so the range touches the data. A range is a hole only if all of
    // it is.
    EXPECT_FALSE(holes.IsHole(0, (4 << 20) + 1));
    EXPECT_FALSE(holes.IsHole(4 << 20, 512));
    EXPECT_FALSE(holes.IsHole((4 << 20) + 4096, 512)); // inside the same data
    EXPECT_TRUE(holes.IsHole((4 << 20) + (1 << 20), 1 << 20)); // the hole after it
    EXPECT_FALSE(holes.IsHole((8 << 20) - 512, 512));
    EXPECT_FALSE(holes.IsHole(8 << 20, 512)); // beyond the end: the reader decides

    // The disk has the size of the file, 16384 * 512 = 8 MiB, and its data lies where the file's
    // does: sector 8192 is 4 MiB and 128 sectors are 64 KiB. Only so do the file's holes describe
    // this disk correctly.
    FakeDisk in(16384), out(16384);
    Fill(in, 8192, 128, 1);
    CopyHooks hooks;
    // The hook is asked in sectors, so it needs the sector size to find the byte range in the
    // file.
    hooks.knownZero = holes.Hook(512);
    EXPECT_EQ(CopyDisk(in, out, 128, hooks).end, CopyEnd::Completed);
    EXPECT_EQ(out.writes.size(), 128u); // every chunk still reaches the output
    EXPECT_LT(in.reads.size(), 128u); // but the holes were not read
    EXPECT_TRUE(out.writes[0].allZero);
    // Chunk 64 starts at 64 * 128 = 8192, the first sector with data.
    EXPECT_FALSE(out.writes[64].allZero);
    EXPECT_EQ(out.bytes, in.bytes);
}

TEST_F(Phrases, EveryVmPassIsNamedAndAFailedPassFailsTheJob)
{
    std::vector<std::wstring> seen;
    // The names are taken from the state during the pass, which shows that the job sets the
    // current input and output VM from its two lists before it calls the flow.
    RegisterTargetFlow(kHyperVVm, [&](ConversionJob& job, size_t pass) {
        seen.push_back(job.State().m_inputVM.m_name + L">" + job.State().m_outputVM.m_name);
        return pass == 0 ? CONVERT_FAILED : CONVERT_SUCCESS;
    });
    ConvertJobState state;
    state.m_source = kEsxiVm;
    state.m_target = kHyperVVm;
    state.m_vecInputVMs = {{L"web", nullptr}, {L"db", nullptr}};
    state.m_vecOutputVMs = {{L"web-new", nullptr}, {L"db-new", nullptr}};
    RecordingPage page;
    ConversionJob job(state, page);
    // One failed VM is enough to fail the job, but it does not stop the VMs after it; both names
    // are seen and each VM gets its own result line.
    EXPECT_EQ(job.Convert(), CONVERT_FAILED); // the last pass succeeded
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"web>web-new", L"db>db-new"}));
    EXPECT_TRUE(page.HasLine(L"Converting VM \"db\" (2 of 2)"));
    EXPECT_TRUE(page.HasLine(L"VM \"web\": Conversion failed"));
    EXPECT_TRUE(page.HasLine(L"VM \"db\": Converted successfully!"));
    EXPECT_EQ(state.m_usageReport.res, uint32_t(CONVERT_FAILED));
    RegisterTargetFlow(kHyperVVm, nullptr);
}

TEST_F(Phrases, SnapshotStepsFrameEveryPass)
{
    std::vector<std::string> calls;
    // The step reads this flag through a reference, so changing it later in the test changes the
    // steps that are already registered.
    bool snapshotWorks = true;
    PlatformSteps steps;
    steps.createSnapshot = [&](ConversionJob&, std::wstring& id) {
        calls.push_back("create");
        if (snapshotWorks)
            id = L"snap";
        return snapshotWorks;
    };
    steps.deleteSnapshot = [&](ConversionJob&, const std::wstring& id) {
        calls.push_back("delete " + std::string(id.begin(), id.end()));
        return true;
    };
    RegisterPlatformSteps(steps);
    RegisterTargetFlow(kVBoxVm, [&](ConversionJob&, size_t) {
        calls.push_back("flow");
        return CONVERT_SUCCESS;
    });
    ConvertJobState state;
    state.m_source = kHyperVVm;
    state.m_target = kVBoxVm;
    {
        RecordingPage page;
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), CONVERT_SUCCESS);
        // The snapshot must exist before the flow copies anything and may go only after it. The id
        // that the first step filled in is the one handed to the last.
        EXPECT_EQ(calls, (std::vector<std::string>{"create", "flow", "delete snap"}));
    }
    // A running source that cannot be snapshotted is not copied.
    calls.clear();
    snapshotWorks = false;
    RecordingPage page;
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_FAILED);
    // Neither the flow nor the delete step may run: there is no snapshot to copy from or to
    // remove.
    EXPECT_EQ(calls, (std::vector<std::string>{"create"}));
    RegisterTargetFlow(kVBoxVm, nullptr);
    RegisterPlatformSteps({});
}

TEST_F(Phrases, SourceAndOutputStepsOfTheCopy)
{
    auto input = std::make_shared<FakeDisk>(64);
    Fill(*input, 0, 64, 3);
    auto output = std::make_shared<FakeDisk>(64);
    std::vector<std::wstring> opened;
    // One maker serves both directions and hands out the same two disks each time, so the test can
    // look at them after the job is done.
    RegisterEndpointMaker(kProxmoxDisk, [&](const EndpointRequest& request) -> std::shared_ptr<IDisk> {
        return request.input ? std::shared_ptr<IDisk>(input) : std::shared_ptr<IDisk>(output);
    });
    // Runs over the whole list before any disk is opened and may change the items. The new path of
    // the first item has to be what the output step sees later.
    RegisterSourceStep(kProxmoxDisk, [&](ConversionJob&, std::vector<ConvertItem>& items) {
        items[0].pathInput = L"exported";
        return CONVERT_SUCCESS;
    });
    std::vector<size_t> indexes;
    // Called for each item once its input is open. Setting handled tells the job that the step has
    // done the copy, so it neither opens an output nor copies that item.
    RegisterOutputStep(kProxmoxDisk,
                       [&](ConversionJob&, const ConvertItem& item, IDisk& in, size_t index, bool& handled) {
                           opened.push_back(item.pathInput);
                           indexes.push_back(index);
                           EXPECT_EQ(&in, input.get());
                           handled = index == 1; // the second item is copied by the step itself
                           return CONVERT_SUCCESS;
                       });
    ConvertJobState state;
    state.m_source = state.m_target = kProxmoxDisk;
    RecordingPage page;
    ConversionJob job(state, page);
    EXPECT_EQ(job.ConvertDisks({{L"a", L"x", IMAGE_TYPE_UNKNOWN, 1}, {L"b", L"y", IMAGE_TYPE_UNKNOWN, 0}}),
              CONVERT_SUCCESS);
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"exported", L"b"}));
    EXPECT_EQ(indexes, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(output->bytes, input->bytes);
    EXPECT_EQ(output->flushes, 1); // once: the handled item opened no output

    // Takes the place of the earlier source step. Its cancel ends the job before the first item,
    // so the output step is not called again and opened stays at 2.
    RegisterSourceStep(kProxmoxDisk, [](ConversionJob&, std::vector<ConvertItem>&) { return CONVERT_CANCELLED; });
    EXPECT_EQ(job.ConvertDisks({{L"a", L"x", IMAGE_TYPE_UNKNOWN, 1}}), CONVERT_CANCELLED);
    EXPECT_EQ(opened.size(), 2u);
    RegisterSourceStep(kProxmoxDisk, nullptr);
    RegisterOutputStep(kProxmoxDisk, nullptr);
    RegisterEndpointMaker(kProxmoxDisk, nullptr);
}

} // namespace
