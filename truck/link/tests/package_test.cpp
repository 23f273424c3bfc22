// The package reader against archives made by zip: the streams must hold what
// unzip gives, in archive order; the rules for entry names and the messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <minizip/zip.h>
#include <random>

#include "link_env.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

namespace fs = std::filesystem;

namespace {

// Makes packages in a directory of the running test, hands them to ExtractPackage and compares the
// result, the two streams and the collected messages with what is expected. The fixture writes the
// entry files and installs the message handler; each test then builds its archives with the zip
// command, with minizip, or by patching the bytes of a stored archive. For the archives read whole
// from zip's output, the expected bytes come from unzip, independently of the reader under test.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Text(const MemFile& f) { return {f.Data().begin(), f.Data().end()}; }

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The packages are made by zip and read back by unzip.
        for (const char* peer : {"zip", "unzip"})
            if (w32::testing::findProgram(peer).empty())
                GTEST_SKIP() << peer << " is not installed (package " << peer << ")";
        // A directory named after the test keeps the archives of one test out of another's way.
        dir = fs::path(linktest::stateDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir / "os");
        std::mt19937 gen(11);
        for (const char* name : {"os/core.bin", "extra.bin", "app.cpkg", "APP.CPKG", "readme.txt"}) {
            std::string bytes(name == std::string("readme.txt") ? 10 : 40000, '\0');
            // Every third byte is random and the others count up, so deflate has some work to do.
            // One generator runs on through all the files, so their contents differ and swapped or
            // reordered entries show up in the comparison.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i % 3 == 0 ? gen() : i);
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before zip reads it.
            std::ofstream(dir / name, std::ios::binary) << bytes;
        }
        SetLinkMessageHandler([this](const std::string& text, unsigned) {
            messages.push_back(text);
            return LINK_IDOK;
        });
    }
    // The handler holds this fixture's pointer, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetLinkMessageHandler(nullptr); }
    void Run(const std::string& command)
    {
        // A failed assertion leaves Run only; the calling test carries on and is reported as
        // failed.
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + command).c_str()), 0) << command;
    }
    std::string Unzip(const std::string& zip, const std::string& entry)
    {
        Run("unzip -p " + zip + " " + entry + " > out.bin");
        return Slurp(dir / "out.bin");
    }

    fs::path dir;
    std::vector<std::string> messages;
};

TEST_F(PackageTest, EntriesGoToTheirStreamsInArchiveOrder)
{
    struct Case {
        const char* zip; // options and entries of the zip command
        std::vector<const char*> os, app;
    };
    // Storing and two deflate levels are covered. The third case puts the app entry between two os
    // entries, which must still be joined in order: extra.bin, then os/core.bin, 80000 bytes in
    // all.
    const Case cases[] = {
        {"-0 p.zip os/core.bin app.cpkg", {"os/core.bin"}, {"app.cpkg"}},
        {"-9 p.zip app.cpkg os/core.bin", {"os/core.bin"}, {"app.cpkg"}},
        {"-6 p.zip extra.bin app.cpkg os/core.bin", {"extra.bin", "os/core.bin"}, {"app.cpkg"}},
        {"-6 p.zip app.cpkg", {}, {"app.cpkg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        // zip updates an archive that already exists, so entries of the previous case would
        // otherwise stay in it.
        fs::remove(dir / "p.zip");
        Run(std::string("zip -q ") + c.zip);
        std::string os, app;
        for (const char* e : c.os)
            os += Unzip("p.zip", e);
        for (const char* e : c.app)
            app += Unzip("p.zip", e);
        MemFile osStream, appStream;
        CMailboxCanopen mailbox;
        EXPECT_TRUE(mailbox.ExtractPackage((dir / "p.zip").string(), osStream, appStream));
        EXPECT_EQ(Text(osStream), os);
        EXPECT_EQ(Text(appStream), app);
        EXPECT_TRUE(messages.empty());
    }
}

// minizip does not open an archive without entries (its end record alone),
// so such a package is refused at the open.
TEST_F(PackageTest, AnArchiveWithoutEntriesIsRefusedAtTheOpen)
{
    zipFile zip = zipOpen((dir / "empty.zip").c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    MemFile osStream, appStream;
    CMailboxCanopen mailbox;
    EXPECT_FALSE(mailbox.ExtractPackage((dir / "empty.zip").string(), osStream, appStream));
    EXPECT_EQ(messages, std::vector<std::string>{"Could not open file. Try again."});
    EXPECT_EQ(osStream.GetLength() + appStream.GetLength(), 0u);
}

// A stored name longer than the 512-byte name buffer is judged on its whole
// length, not on a truncated, unterminated copy.
TEST_F(PackageTest, LongEntryNamesAreJudgedWhole)
{
    // 3 + 600 + 9 = 612 characters: the ".bin" ending lies past the first 512 bytes, so a cut copy
    // would lose it.
    const std::string deep = "os/" + std::string(600, 'd') + "/core.bin";
    // 508 + 4 = 512, so a copy cut at 512 bytes would end in ".bin" and pass, while the whole name
    // of 516 ends in ".txt".
    const std::string tail = std::string(508, 'n') + ".bin.txt"; // ".bin" inside the first 512 bytes
    const std::string osImage(3000, 'o'), other(10, 't');
    // minizip takes the entry names as plain strings, so no file with a 600-character directory
    // name has to exist on disk.
    auto make = [&](const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
        zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zip, nullptr);
        for (const auto& [name, bytes] : entries) {
            ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())), ZIP_OK);
            ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        }
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    };
    make(dir / "deep.zip", {{deep, osImage}});
    make(dir / "tail.zip", {{tail, other}});

    MemFile osStream, appStream;
    CMailboxCanopen mailbox;
    EXPECT_TRUE(mailbox.ExtractPackage((dir / "deep.zip").string(), osStream, appStream));
    EXPECT_EQ(Text(osStream), osImage);
    EXPECT_EQ(appStream.GetLength(), 0u);
    EXPECT_TRUE(messages.empty());

    MemFile os2, app2;
    EXPECT_FALSE(mailbox.ExtractPackage((dir / "tail.zip").string(), os2, app2));
    EXPECT_EQ(messages, std::vector<std::string>{"Software package contains invalid files."});
    EXPECT_EQ(os2.GetLength() + app2.GetLength(), 0u);
}

TEST_F(PackageTest, RefusedPackagesGiveTheirMessage)
{
    // Stored without compression, the entry's bytes stand unchanged in the archive and can be
    // patched in place.
    Run("zip -q -0 stored.zip os/core.bin");
    // One byte of the stored data changed: its check fails when it is read.
    std::string stored = Slurp(dir / "stored.zip");
    // A local header has 30 fixed bytes, then the 11-byte name, so this is offset 141. An extra
    // field after the name moves the data back a little, which the added 100 allows for.
    stored[30 + std::string("os/core.bin").size() + 100] ^= 0x55;
    std::ofstream(dir / "corrupt.zip", std::ios::binary) << stored;
    std::ofstream(dir / "notzip.zip") << "not an archive";
    // The entry's uncompressed size (in its local and central headers) made
    // larger than its data (a short read), or larger than any image.
    auto withSize = [&](std::uint32_t size) {
        std::string z = Slurp(dir / "stored.zip");
        const std::size_t local = z.find(std::string("PK\x03\x04", 4));
        const std::size_t central = z.find(std::string("PK\x01\x02", 4));
        for (int i = 0; i < 4; ++i) {
            // The size is written low byte first: 40010 is 0x9C4A, giving 4A 9C 00 00. The
            // compressed size stays 40000, so the data ends 10 bytes early.
            z[local + 22 + i] = static_cast<char>(size >> (8 * i));
            z[central + 24 + i] = static_cast<char>(size >> (8 * i));
        }
        return z;
    };
    std::ofstream(dir / "short.zip", std::ios::binary) << withSize(40010);
    std::ofstream(dir / "huge.zip", std::ios::binary) << withSize(32u << 20);
    struct Case {
        const char* make;
        const char* file;
        const char* message;
        // What the streams hold after the refusal: entries read before the bad one stay, and the
        // failing entry adds nothing.
        std::size_t osBytes, appBytes;
    };
    // The command "true" does nothing, for files written above or missing on purpose. In upper.zip
    // the extension's case matters: os/core.bin gives its 40000 bytes, then APP.CPKG is refused.
    const Case cases[] = {
        {"zip -q upper.zip os/core.bin APP.CPKG", "upper.zip", "Software package contains invalid files.", 40000, 0},
        {"zip -q third.zip os/core.bin app.cpkg readme.txt", "third.zip", "Software package contains invalid files.",
         40000, 40000},
        {"true", "missing.zip", "Could not open file. Try again.", 0, 0},
        {"true", "notzip.zip", "Could not open file. Try again.", 0, 0},
        {"true", "corrupt.zip", "Error while reading data in software package.", 0, 0},
        {"true", "short.zip", "Error while reading data in software package.", 0, 0},
        {"true", "huge.zip", "Error while reading data in software package.", 0, 0},
        // Entries of 12 MB each, every one below the entry's cap: the third
        // passes the package's, and is not read.
        {"head -c 12582912 /dev/zero > big.bin && zip -q many.zip big.bin && cp big.bin big2.bin && "
         "cp big.bin big3.bin && zip -q many.zip big2.bin big3.bin",
         "many.zip", "Error while reading data in software package.", 2 * 12582912, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The list is compared whole, so a message left from the previous case would fail this
        // one.
        messages.clear();
        Run(c.make);
        MemFile osStream, appStream;
        CMailboxCanopen mailbox;
        EXPECT_FALSE(mailbox.ExtractPackage((dir / c.file).string(), osStream, appStream));
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_EQ(osStream.GetLength(), c.osBytes);
        EXPECT_EQ(appStream.GetLength(), c.appBytes);
    }
}

} // namespace
