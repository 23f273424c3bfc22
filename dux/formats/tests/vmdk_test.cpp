// VMwareFile: recognition and descriptor parsing, the kit-backed operations
// over the disk library, volumes and their boot store files, and the
// library's datastore connection.
#include "dux/formats/Helpers.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/job/tests/job_testing.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <windows.h>

using namespace disk_test;

namespace {

// Makes the parse step callable on its own, with no disk opened. The path goes in by non-const
// reference because parsing may replace it: given an extent file, it comes back naming the
// descriptor. Callers therefore need a named wstring and should compare it afterwards.
class ParsingFile : public VMwareFile {
public:
    int32_t Parse(std::wstring& path, bool fallback = true) { return InternalParseFile(path, fallback); }
};

using w32::testing::writeFile;

// The three lines shared by the descriptors below, so a test adds just createType and its extents.
// The closing LF matters, as appended text must start on a line of its own.
const char* const kHeaderLines = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n";

// Feeds the reader one character at a time. Nothing is flushed at the end, so a line takes effect
// once one of the characters in ends has arrived, and text meant to be parsed must end with one.
CDescriptorFile ParseLines(const std::string& text, const std::string& ends = "\n\r")
{
    CDescriptorFile d;
    // The reader writes through this pointer, so d has to be declared first and outlive it.
    CDescriptorReader reader(&d, ends);
    for (char c : text)
        reader.Feed(c);
    return d;
}

TEST(VmdkDescriptor, FieldsAndPresentFlags)
{
    CDescriptorFile d =
        ParseLines(std::string(kHeaderLines) + "createType=\"monolithicSparse\"\nencoding=\"windows-1252\"\n"
                                               "ParentFileNameHint=\"base.vmdk\"\nRW 2048 SPARSE \"a.vmdk\"\n"
                                               "ddb.adapterType = \"lsilogic\"\nddb.geometry.sectors = \"63\"\n"
                                               "ddb.geometry.heads = \"16\"\nddb.geometry.cylinders = \"2\"\n");
    EXPECT_EQ(d.version, 1);
    // CID values are read as hexadecimal, without a 0x prefix in the text.
    EXPECT_EQ(d.contentId, 0xfffffffeu);
    EXPECT_EQ(d.parentContentId, 0xffffffffu);
    EXPECT_EQ(d.createType, monolithicSparse);
    EXPECT_EQ(d.encodingCodePage, 1252u);
    EXPECT_EQ(d.encodingName, "windows-1252");
    EXPECT_EQ(d.parentFileNameHint, "base.vmdk");
    EXPECT_EQ(d.adapterType, lsilogic);
    EXPECT_EQ(d.geometrySectors, 63u);
    EXPECT_EQ(d.geometryHeads, 16u);
    EXPECT_EQ(d.geometryCylinders, 2u);
    // An exact comparison, so an unexpected bit fails as well; the sum is 0x9F7. Ten key lines are
    // fed but nine bits are set, so fields and flags do not pair off one to one.
    EXPECT_EQ(d.presentFlags, 0x1u | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x800);
    ASSERT_EQ(d.extents.size(), 1u);
    EXPECT_EQ(d.extents[0].type, SPARSE);
}

// One descriptor line and whether it should raise the createType flag, 0x10.
struct LineCase {
    const char* line;
    bool createTypeSet;
};

TEST(VmdkDescriptor, QuotingAndCase)
{
    // The accepted forms show that the key ignores case, that quotes are optional, and that blanks
    // around a quoted value are dropped. The last rows fail for different reasons: a value not in
    // the list, a comment line, and a line with no equals sign.
    const LineCase cases[] = {
        {"createType=\"monolithicSparse\"", true},
        {"CREATETYPE=\"monolithicSparse\"", true},
        {"createType= \"monolithicSparse\"", true},
        {"createType = \"monolithicSparse\" ", true},
        {"createType=monolithicSparse", true},
        {"createType= monolithicSparse", false}, // the space stays part of the value
        {"createType=\"monolithicSparse", false}, // a single double quote
        {"createType=\"noSuchType\"", false},
        {"# createType=\"monolithicSparse\"", false},
        {"createTypemonolithicSparse", false},
    };
    for (const auto& c : cases) {
        // The LF is needed for the reader to process the line at all.
        CDescriptorFile d = ParseLines(std::string(c.line) + "\n");
        EXPECT_EQ((d.presentFlags & 0x10) != 0, c.createTypeSet) << c.line;
    }
    // The ddb.uuid key raises no flag and disturbs nothing: the result is exactly the cylinders
    // bit, 0x100.
    CDescriptorFile d = ParseLines("ddb.geometry.cylinders = \"12\"\nddb.uuid = \"60 00 C2 9b\"\n");
    EXPECT_EQ(d.geometryCylinders, 12u);
    EXPECT_EQ(d.presentFlags, 0x100u);
}

TEST(VmdkDescriptor, ExtentLines)
{
    CDescriptorFile d = ParseLines("RW 1048576 FLAT \"disk-flat.vmdk\" 0\nRW 100 ZERO\n"
                                   "RDONLY 64 SPARSE \"name with spaces.vmdk\"\nNOACCESS x WHAT \"n\" 5 7\n");
    // Four lines go in and three extents come out: "RW 100 ZERO" names no file and is left out, so
    // index 1 is the RDONLY line.
    ASSERT_EQ(d.extents.size(), 3u);
    EXPECT_EQ(d.extents[0].access, RW);
    EXPECT_EQ(d.extents[0].size, 1048576);
    EXPECT_EQ(d.extents[0].type, FLAT);
    EXPECT_EQ(d.extents[0].fileName, "disk-flat.vmdk");
    EXPECT_EQ(d.extents[0].offset, 0);
    EXPECT_EQ(d.extents[1].access, RDONLY);
    EXPECT_EQ(d.extents[1].fileName, "name with spaces.vmdk");
    EXPECT_EQ(d.extents[1].type, SPARSE);
    EXPECT_EQ(d.extents[2].access, NOACCESS);
    EXPECT_EQ(d.extents[2].size, 0); // not a number
    EXPECT_EQ(d.extents[2].type, FLAT); // unknown type
    // The offset is the first number after the file name; the 7 that follows does not replace it.
    EXPECT_EQ(d.extents[2].offset, 5);
}

TEST(VmdkDescriptor, EncodingTable)
{
    // Names match whatever their case, as both spellings of euc-jp show. Close relatives still
    // differ: iso-2022-jp gives 50220 and csISO2022JP gives 50221.
    const std::pair<const char*, uint32_t> cases[] = {
        {"IBM437", 437},   {"UTF-8", 65001},  {"shift_jis", 932},     {"iso-2022-jp", 50220},
        {"euc-jp", 20932}, {"EUC-JP", 20932}, {"csISO2022JP", 50221}, {"x-mac-croatian", 10082},
    };
    for (const auto& c : cases) {
        uint32_t cp = 0;
        EXPECT_TRUE(LookupEncoding(c.first, &cp)) << c.first;
        EXPECT_EQ(cp, c.second) << c.first;
    }
    // A repeated key overrides the earlier one even when its value is unknown: utf-8 sets the code
    // page and flag 0x800, then klingon takes both back to zero.
    CDescriptorFile d = ParseLines("encoding=\"utf-8\"\nencoding=\"klingon\"\n");
    EXPECT_EQ(d.encodingCodePage, 0u);
    EXPECT_EQ(d.presentFlags & 0x800, 0u);
}

TEST(VmdkDescriptor, LastLineWithoutEndIsNotParsed)
{
    // CID=1 is not followed by a line end, so it stays in the reader and just the version bit is
    // set.
    CDescriptorFile d = ParseLines("version=1\nCID=1");
    EXPECT_EQ(d.presentFlags, 0x1u);
}

// One file content and the outcome of parsing it. The text is a std::string, not a char pointer,
// so that it can carry zero bytes; an empty logged string means the log is not checked.
struct ParseCase {
    const char* name;
    std::string text;
    int32_t status;
    const char* logged;
};

TEST(VmdkRecognition, DescriptorFiles)
{
    // Kept as an array so that sizeof counts the bytes past the embedded zero. Building the string
    // from a bare pointer would cut it at that zero and the case would no longer test anything
    // about it.
    static const char kZeroInside[] = "version=1\nCID=1\n\0createType=\"vmfs\"\nRW 8 VMFS \"x\"\n";
    // The status 12 checks below look for the phrase's IDS_ name in the error text, so this has to
    // run before the files are parsed.
    UsePhraseIds();
    // Status 12 covers a descriptor that lacks a required line. A CID and a createType are enough
    // to be treated as an incomplete descriptor, while parentCID with an extent line is reported
    // as no descriptor at all. In the zero byte case the createType and extent lines come after
    // the zero and are not seen. The last case has 4 + 100 = 104 bytes, which passes the 4-byte
    // signature read but not the 512-byte header read.
    const ParseCase cases[] = {
        {"complete", std::string(kHeaderLines) + "createType=\"monolithicSparse\"\nRW 8 SPARSE \"x.vmdk\"\n", 0, ""},
        {"no extent", std::string(kHeaderLines) + "createType=\"monolithicSparse\"\n", 12, "has no extent line"},
        {"no version", "CID=1\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"x\" 0\n", 12, "has no version line"},
        {"nothing", "parentCID=ffffffff\nRW 8 FLAT \"x\" 0\n", 12, "holds no VMDK descriptor"},
        {"text stops at a zero byte", std::string(kZeroInside, sizeof kZeroInside - 1), 12, "has no createType line"},
        {"COWD", "COWD and more", 19, "is a COWD extent of an old ESX host, which is not read"},
        {"short", "KD", 3, "disk.vmdk ends at byte 2, inside the 4 bytes read at offset 0 (2 bytes missing)"},
        {"sparse header too small", "KDMV" + std::string(100, '\0'), 11,
         "disk.vmdk holds 104 bytes, less than the 512 of a sparse extent's header"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TempDir dir;
        writeFile(dir.Path("disk.vmdk"), c.text);
        ParsingFile f;
        std::wstring path = dir.WPath("disk.vmdk");
        EXPECT_EQ(f.Parse(path), c.status) << c.name;
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
        }
        // Searching with rfind from position 0 can match only at the start, so both alternatives
        // are prefix tests: the error begins with the path itself or with a sentence about its
        // descriptor.
        if (c.status == 12) {
            // The phrase, then what the file lacks.
            EXPECT_EQ(LastError(f).rfind(L"IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR " + path, 0) == 0 ||
                          LastError(f).rfind(
                              L"IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR the descriptor of " + path + L" has no ", 0) == 0,
                      true)
                << c.name << ": " << dux_formats::WideToUtf8(LastError(f));
        }
    }
}

TEST(VmdkRecognition, ImageTypes)
{
    // Lives outside the loop, so the message looked for afterwards may come from either of the two
    // unsupported types.
    LogCapture log;
    // The split and single-file variants share an image type. The last two are known createType
    // values with no image type of their own.
    const std::pair<const char*, ImageFileType> cases[] = {
        {"monolithicSparse", IMAGE_TYPE_VMDK_GROWABLE},
        {"twoGbMaxExtentSparse", IMAGE_TYPE_VMDK_GROWABLE},
        {"monolithicFlat", IMAGE_TYPE_VMDK_PREALLOCATED},
        {"twoGbMaxExtentFlat", IMAGE_TYPE_VMDK_PREALLOCATED},
        {"vmfs", IMAGE_TYPE_VMDK_VMFS_FLAT},
        {"streamOptimized", IMAGE_TYPE_VMDK_STREAM_OPTIMIZED},
        {"vmfsSparse", IMAGE_TYPE_UNKNOWN},
        {"fullDevice", IMAGE_TYPE_UNKNOWN},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.Path("d.vmdk"),
                  std::string(kHeaderLines) + "createType=\"" + c.first + "\"\nRW 8 FLAT \"x\" 0\n");
        ParsingFile f;
        std::wstring path = dir.WPath("d.vmdk");
        // Parsing succeeds for the unsupported types too; the refusal shows up only in
        // GetImageType.
        ASSERT_EQ(f.Parse(path), 0) << c.first;
        EXPECT_EQ(f.GetImageType(), c.second) << c.first;
    }
    EXPECT_TRUE(log.Contains("INFO: VMwareFile::GetImageType: No Supported."));
    // An object that has parsed nothing gives the same answer as a flat disk, so the type tells
    // something about a file only after a successful parse.
    VMwareFile never;
    EXPECT_EQ(never.GetImageType(), IMAGE_TYPE_VMDK_PREALLOCATED);
}

TEST(VmdkRecognition, SparseHeaderLineEnds)
{
    // Line ends LF, space, CR, LF: lines end at LF or CR; the space at 74 is text.
    std::vector<uint8_t> file(1024 + 512, 0);
    // Builds the minimum of a sparse extent: the signature, where the descriptor lies, and the
    // line end bytes.
    memcpy(file.data(), "KDMV", 4);
    // Both header fields count 512-byte sectors: sector 2 is byte 1024, where the text is copied
    // below, and a length of 1 covers the final 512 bytes of the file.
    support::store_le64(&file[28], 2); // descriptor at sector 2
    support::store_le64(&file[36], 1);
    // Bytes 73 to 76 are the header's line end characters, which file transfers in text mode would
    // alter.
    file[73] = '\n';
    file[74] = ' ';
    file[75] = '\r';
    file[76] = '\n';
    // Mixes CR and LF as line ends. If either were not honoured, two lines would run together and
    // a field checked below would be missing.
    std::string text = "version=1\rCID=abc\ncreateType=\"streamOptimized\"\rRW 8 SPARSE \"s.vmdk\"\n";
    memcpy(&file[1024], text.data(), text.size());
    TempDir dir;
    WriteAll(dir.Path("s.vmdk"), file);
    ParsingFile f;
    std::wstring path = dir.WPath("s.vmdk");
    ASSERT_EQ(f.Parse(path), 0);
    EXPECT_EQ(f.GetDescriptor()->contentId, 0xabcu);
    EXPECT_EQ(f.GetImageType(), IMAGE_TYPE_VMDK_STREAM_OPTIMIZED);
    ASSERT_EQ(f.GetDescriptor()->extents.size(), 1u);
    EXPECT_EQ(f.GetDescriptor()->extents[0].fileName, "s.vmdk");
}

TEST(VmdkRecognition, ExtentFileLeadsToItsDescriptor)
{
    TempDir dir;
    std::string desc = std::string(kHeaderLines) + "createType=\"monolithicFlat\"\nRW 8 FLAT \"disk-flat.vmdk\" 0\n";
    writeFile(dir.Path("disk.vmdk"), desc);
    // 4096 bytes are the 8 sectors that the descriptor's extent line announces.
    WriteAll(dir.Path("disk-flat.vmdk"), std::vector<uint8_t>(4096, 0x5a));
    {
        ParsingFile f;
        std::wstring path = dir.WPath("disk-flat.vmdk");
        // The flat file holds no descriptor, so parsing moves on to disk.vmdk and reports that
        // through the path.
        EXPECT_EQ(f.Parse(path), 0);
        EXPECT_EQ(path, dir.WPath("disk.vmdk"));
        // The same redirection through Open, which must then use the replaced path for the disk
        // itself.
        VMwareFile image;
        ASSERT_EQ(image.Open(dir.WPath("disk-flat.vmdk").c_str()).Code(), 0)
            << dux_formats::WideToUtf8(LastError(image));
        EXPECT_EQ(image.GetParsedPath(), dir.WPath("disk.vmdk"));
        EXPECT_EQ(image.GetCapacityInSectors(), 8u);
        // The sector buffer is already filled after Open, with data from the flat extent and not
        // from the descriptor.
        EXPECT_EQ(image.GetSectorBuffer()[0], 0x5a);
    }
    // A descriptor that fails to parse is not swapped for another disk of a
    // similar name: web-server.vmdk never becomes web.vmdk.
    writeFile(dir.Path("web.vmdk"), desc);
    // This has a version line and nothing else, so it is recognised as a descriptor but fails with
    // 12.
    writeFile(dir.Path("web-server.vmdk"), "version=1\n");
    ParsingFile f;
    std::wstring path = dir.WPath("web-server.vmdk");
    EXPECT_EQ(f.Parse(path), 12);
    EXPECT_EQ(path, dir.WPath("web-server.vmdk"));
}

TEST(VmdkRecognition, MissingFile)
{
    LogCapture log;
    TempDir dir;
    VMwareFile f;
    // The status is the Windows code for a file that was not found, the same 2 that the log line
    // shows.
    EXPECT_EQ(f.Open(dir.WPath("none.vmdk").c_str()).Code(), 2);
    EXPECT_TRUE(log.Contains("ERROR: VMwareFile::InternalParseFile: CreateFile is fail - 2."));
}

// ---------------------------------------------------------------- kit-backed

TEST(VmdkImage, CreateTypesTheConverterDoesNotMake)
{
    TempDir dir;
    // Types that exist but are not created give 19; numbers outside the enumeration, 12 and -1,
    // give 7.
    const std::pair<int, int32_t> cases[] = {
        {vmfsSparse, 19}, {fullDevice, 19}, {vmfsPassthroughRawDeviceMap, 19}, {12, 7}, {-1, 7}};
    for (const auto& c : cases) {
        VMwareFile f;
        EXPECT_EQ(f.Create(dir.WPath("x.vmdk").c_str(), 2048, EVMDKCreateType(c.first), nullptr, nullptr).Code(),
                  c.second)
            << c.first;
        // The refusal has to come before anything is written, so no partial file is left behind.
        EXPECT_FALSE(fs::exists(dir.Path("x.vmdk")));
    }
}

TEST(VmdkImage, CreatingAnExistingFileGives6)
{
    TempDir dir;
    writeFile(dir.Path("x.vmdk"), "keep me");
    VMwareFile f;
    EXPECT_EQ(f.Create(dir.WPath("x.vmdk").c_str(), 2048, monolithicSparse, nullptr, nullptr).Code(), 6);
    // The 7 bytes of "keep me" are still there, so the existing file was not truncated before the
    // refusal.
    EXPECT_EQ(ReadAll(dir.Path("x.vmdk")).size(), 7u);
}

TEST(VmdkImage, CancelStopsTheCreation)
{
    TempDir dir;
    // A manual-reset event: once set it stays set, so the creation finds it signalled whenever it
    // looks.
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    std::vector<int> seen;
    VMwareFile f;
    // 1 << 20 sectors make a disk of 512 MiB. The callback sets the event during the first report,
    // so the cancel arrives while the creation is under way.
    int32_t st = f.Create(
                      dir.WPath("c.vmdk").c_str(), 1 << 20, monolithicFlat,
                      [&](int percent) {
                          seen.push_back(percent);
                          SetEvent(cancel);
                      },
                      cancel)
                     .Code();
    EXPECT_EQ(st, 1);
    // Just the 0 percent report was made; the cancel took effect before a second one.
    EXPECT_EQ(seen, std::vector<int>{0});
    // Cancelling also cleans up, both the descriptor and the flat extent.
    EXPECT_FALSE(fs::exists(dir.Path("c.vmdk")));
    EXPECT_FALSE(fs::exists(dir.Path("c-flat.vmdk")));
    CloseHandle(cancel);
}

TEST(VmdkImage, ZeroFlagOnReadAndWrite)
{
    TempDir dir;
    VMwareFile f;
    ASSERT_EQ(f.Create(dir.WPath("z.vmdk").c_str(), 4096, monolithicSparse, nullptr, nullptr).Code(), 0);
    uint64_t size = fs::file_size(dir.Path("z.vmdk"));
    std::vector<uint8_t> data(128 * 512);
    FillPattern(data.data(), data.size(), 0, 9);
    // The data is a real pattern, not zeros, which shows that the flag decides and the buffer is
    // not examined. A caller that passes true for other data loses it.
    ASSERT_EQ(f.Write(data.data(), 0, 128, true).Code(), 0); // flagged all-zero: nothing written
    EXPECT_EQ(fs::file_size(dir.Path("z.vmdk")), size);
    std::vector<uint8_t> back(128 * 512, 1);
    bool zero = false;
    ASSERT_EQ(f.Read(back.data(), 0, 128, &zero).Code(), 0);
    EXPECT_TRUE(zero);
    ASSERT_EQ(f.Write(data.data(), 128, 128, false).Code(), 0);
    // Starts as true so that the check proves Read clears the flag and does not merely leave it
    // alone.
    zero = true;
    ASSERT_EQ(f.Read(back.data(), 128, 128, &zero).Code(), 0);
    EXPECT_FALSE(zero);
    EXPECT_TRUE(back == data);
    // A failed read reports the flag set and keeps the kit's text.
    zero = false;
    // The disk has sectors 0 to 4095, so reading two from 4095 runs one past the end.
    EXPECT_EQ(f.Read(back.data(), 4095, 2, &zero).Code(), 3);
    EXPECT_TRUE(zero);
    EXPECT_NE(dux_formats::WideToUtf8(LastError(f)).find("outside the disk"), std::string::npos);
}

TEST(VmdkImage, DeleteRemovesWhatNewFileMade)
{
    TempDir dir;
    {
        VMwareFile f;
        ASSERT_EQ(f.Create(dir.WPath("d.vmdk").c_str(), 4096, monolithicFlat, nullptr, nullptr).Code(), 0);
        EXPECT_TRUE(fs::exists(dir.Path("d-flat.vmdk")));
        // Called while the disk is still open; it must remove the descriptor and the extent beside
        // it, as the empty folder shows.
        f.Delete();
    }
    EXPECT_TRUE(fs::is_empty(dir.Root()));
    // An input is never removed, and stays readable.
    {
        VMwareFile out;
        ASSERT_EQ(out.Create(dir.WPath("in.vmdk").c_str(), 4096, monolithicSparse, nullptr, nullptr).Code(), 0);
        // Completes the file before the scope closes it, so the second half opens a finished disk
        // as an input.
        ASSERT_EQ(out.Flush().Code(), 0);
    }
    VMwareFile in;
    ASSERT_EQ(in.Open(dir.WPath("in.vmdk").c_str()).Code(), 0);
    // Delete depends on how the object got its disk: after Open it leaves the file in place and
    // also keeps the handle usable, which the read below relies on.
    in.Delete();
    EXPECT_TRUE(fs::exists(dir.Path("in.vmdk")));
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(in.Read(buf.data(), 0, 1, nullptr).Code(), 0);
}

TEST(VmdkImage, InputsAreReadOnly)
{
    TempDir dir;
    {
        VMwareFile out;
        ASSERT_EQ(out.Create(dir.WPath("r.vmdk").c_str(), 4096, monolithicSparse, nullptr, nullptr).Code(), 0);
    }
    VMwareFile in;
    ASSERT_EQ(in.Open(dir.WPath("r.vmdk").c_str()).Code(), 0);
    std::vector<uint8_t> data(512, 7);
    // Open gives a disk that refuses writes with 4, in contrast to one obtained through Create.
    EXPECT_EQ(in.Write(data.data(), 0, 1, false).Code(), 4);
}

// ---------------------------------------------------------------- volumes

void WriteMbr(VMwareFile& disk)
{
    std::vector<uint8_t> mbr(512, 0);
    // Start sector and sector count of two partitions. They cover 2048 to 6143 and 8192 to 12287,
    // which do not overlap and fit in the fixture's 16384 sectors.
    const uint32_t parts[2][2] = {{2048, 4096}, {8192, 4096}};
    for (int i = 0; i < 2; ++i) {
        // The partition table starts at byte 446 with 16 bytes per entry, so the second one is at
        // 462. Within an entry, byte 4 is the type, byte 8 the start sector and byte 12 the sector
        // count.
        uint8_t* e = &mbr[446 + i * 16];
        e[4] = 0x07;
        support::store_le32(e + 8, parts[i][0]);
        support::store_le32(e + 12, parts[i][1]);
    }
    // The boot sector signature in the last two bytes, without which the table does not count as
    // valid.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // A failed ASSERT here returns from this helper but not from its caller, though the test is
    // still marked as failed.
    ASSERT_EQ(disk.Write(mbr.data(), 0, 1, false).Code(), 0);
}

// A two-partition disk whose volumes are ordinary folders under an environment-supplied root, one
// per partition, named after the disk file and numbered from 1. m_dir is declared first so that it
// is destroyed last, after the disk is closed and the variable restored.
class VolumeFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any mount, and built here through the optional because its value depends on
        // the temporary folder.
        m_volumeRoot.emplace("VIXMNTAPI_VOLUME_ROOT", m_dir.Path("volumes"));
        fs::create_directories(m_dir.Path("volumes/sys.vmdk/1"));
        // A Boot folder with no store in it sits beside the EFI one, so that a write choosing its
        // target by folder alone would go to the wrong place.
        fs::create_directories(m_dir.Path("volumes/sys.vmdk/2/Boot"));
        fs::create_directories(m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot"));
        ASSERT_EQ(m_disk.Create(m_dir.WPath("sys.vmdk").c_str(), 16384, monolithicSparse, nullptr, nullptr).Code(), 0);
        WriteMbr(m_disk);
    }
    TempDir m_dir;
    std::optional<w32::testing::ScopedEnv> m_volumeRoot;
    VMwareFile m_disk;
};

TEST_F(VolumeFolders, MountReadAndWriteTheBootStore)
{
    std::vector<std::string> volumes;
    ASSERT_EQ(m_disk.MountVolumes(volumes), 0) << dux_formats::WideToUtf8(LastError(m_disk));
    ASSERT_EQ(volumes.size(), 2u);
    // Volumes come back in partition order, each as a path with a trailing slash.
    EXPECT_EQ(volumes[1], m_dir.Path("volumes/sys.vmdk/2") + "/");

    std::vector<uint8_t> store(60000);
    FillPattern(store.data(), store.size(), 0, 4);
    WriteAll(m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot/BCD"), store);
    // Smaller than the 60000-byte store on purpose. The read then fails with 23 but reports the
    // size needed, so a caller can enlarge its buffer and try again.
    std::vector<uint8_t> buf(51200);
    uint32_t bytes = 0;
    EXPECT_EQ(m_disk.ReadFileFromVolume(volumes[1], buf.data(), uint32_t(buf.size()), &bytes), 23);
    EXPECT_EQ(bytes, 60000u);
    // Volume 1 is an empty folder. The caller passes no file name: the method looks for the boot
    // store itself and gives 2 when there is none.
    EXPECT_EQ(m_disk.ReadFileFromVolume(volumes[0], buf.data(), uint32_t(buf.size()), &bytes), 2);
    buf.resize(65536);
    ASSERT_EQ(m_disk.ReadFileFromVolume(volumes[1], buf.data(), uint32_t(buf.size()), &bytes), 0);
    EXPECT_EQ(bytes, 60000u);
    EXPECT_EQ(memcmp(buf.data(), store.data(), store.size()), 0);

    // The repaired store goes back where it was read, although "Boot" exists.
    std::vector<uint8_t> repaired(61000, 0x42);
    ASSERT_EQ(m_disk.WriteFileFromVolume(volumes[1], repaired.data(), uint32_t(repaired.size()), &bytes), 0);
    EXPECT_TRUE(ReadAll(m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot/BCD")) == repaired);
    EXPECT_FALSE(fs::exists(m_dir.Path("volumes/sys.vmdk/2/Boot/BCD")));
    EXPECT_EQ(m_disk.DismountVolumes(volumes.size()), 0);
}

TEST_F(VolumeFolders, MissingVolumeFolderFailsTheMount)
{
    // The partition is still in the table, but the folder standing for its volume is gone.
    fs::remove_all(m_dir.Path("volumes/sys.vmdk/1"));
    std::vector<std::string> volumes;
    EXPECT_EQ(m_disk.MountVolumes(volumes), 18);
    // Dismounting after a failed mount succeeds, so callers can clean up the same way on both
    // paths, using the size of the list they got back.
    EXPECT_EQ(m_disk.DismountVolumes(volumes.size()), 0);
}

// ---------------------------------------------------------------- datastores

class Datastore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests call the library's function pointers directly, so stop here if it was not
        // loaded.
        ASSERT_TRUE(m_init.IsOpen());
        m_datastoreRoot.emplace("VIXDISKLIB_DATASTORE_ROOT", m_dir.Path("esx"));
        fs::create_directories(m_dir.Path("esx/host1/ds1/vm"));
        // An account line is the user name, a colon and the SHA-256 of the password in
        // hexadecimal; the leading # line is a comment.
        writeFile(m_dir.Path("esx/host1/.credentials"), "# accounts\nroot:" + Sha256Hex("s3cret") + "\n");
        writeFile(m_dir.Path("esx/host1/.thumbprint"), kThumb + std::string("\n"));
    }

    VixError Connect(const char* user, const char* password, const char* thumb, VixDiskLibConnection* conn)
    {
        // Zeroed first so that fields not set here are null or 0. The casts are needed because the
        // structure takes plain char pointers.
        VixDiskLibConnectParams p{};
        p.serverName = const_cast<char*>("host1");
        p.thumbPrint = const_cast<char*>(thumb);
        p.credType = VIXDISKLIB_CRED_UID;
        p.creds.uid.userName = const_cast<char*>(user);
        p.creds.uid.password = const_cast<char*>(password);
        p.port = 443;
        p.nfcHostPort = 902;
        return kit.m_VixDiskLib_Connect(&p, conn);
    }
    // Copies the message before handing the buffer back, since the library allocated it and must
    // free it.
    std::string Text(VixError err)
    {
        char* t = kit.m_VixDiskLib_GetErrorText(err, nullptr);
        std::string s = t;
        kit.m_VixDiskLib_FreeErrorText(t);
        return s;
    }

    static constexpr const char* kThumb = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01";
    // Declared before kit and therefore constructed before the wrapper instance is fetched. It
    // opens no disk.
    VMwareFile m_init;
    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    TempDir m_dir;
    std::optional<w32::testing::ScopedEnv> m_datastoreRoot;
};

TEST_F(Datastore, PathsMapIntoTheServersFolder)
{
    VixDiskLibConnection conn = nullptr;
    ASSERT_EQ(Connect("root", "s3cret", kThumb, &conn), VIX_OK);
    // The last two values are the hardware version and the capacity in sectors.
    VixDiskLibCreateParams create{VIXDISKLIB_DISK_VMFS_FLAT, VIXDISKLIB_ADAPTER_IDE, 4, 2048};
    ASSERT_EQ(kit.m_VixDiskLib_Create(conn, "[ds1] vm/disk.vmdk", &create, nullptr, nullptr), VIX_OK);
    EXPECT_TRUE(fs::exists(m_dir.Path("esx/host1/ds1/vm/disk-flat.vmdk")));
    VixDiskLibHandle disk = nullptr;
    ASSERT_EQ(kit.m_VixDiskLib_Open(conn, "[ds1] vm/disk.vmdk", VIXDISKLIB_FLAG_OPEN_SINGLE_LINK, &disk), VIX_OK);
    kit.m_VixDiskLib_Close(disk);
    // Four ways to leave the datastore: climbing with .., a datastore that is itself named .., a
    // path without a datastore, and an absolute path after a valid one.
    for (const char* bad :
         {"[ds1] ../../.credentials", "[..] host1/.credentials", "/etc/passwd", "[ds1] /etc/passwd"}) {
        disk = nullptr;
        EXPECT_EQ(kit.m_VixDiskLib_Open(conn, bad, VIXDISKLIB_FLAG_OPEN_READ_ONLY, &disk), VIX_E_INVALID_ARG) << bad;
    }
    // An extent that is a link out of the datastore (to the server's accounts).
    fs::remove(m_dir.Path("esx/host1/ds1/vm/disk-flat.vmdk"));
    // The target is relative to the link's folder, so from ds1/vm it climbs to host1. The disk
    // path itself is valid here, which means that extents need the check after links are resolved.
    fs::create_symlink("../../.credentials", m_dir.Path("esx/host1/ds1/vm/disk-flat.vmdk"));
    disk = nullptr;
    VixError err = kit.m_VixDiskLib_Open(conn, "[ds1] vm/disk.vmdk", VIXDISKLIB_FLAG_OPEN_READ_ONLY, &disk);
    EXPECT_EQ(err, VIX_E_INVALID_ARG);
    // The message holds the resolved folder, so the expected text is made canonical too; the
    // temporary folder may itself be reached through a link.
    EXPECT_NE(Text(err).find("outside " + fs::canonical(m_dir.Path("esx/host1/ds1")).string()), std::string::npos)
        << Text(err);
    kit.m_VixDiskLib_Disconnect(conn);
}

TEST_F(Datastore, CredentialsAndThumbprintAreChecked)
{
    struct Case {
        const char* user;
        const char* password;
        const char* thumb;
        VixError code;
    };
    // Rows differ from the accepted login in one value. A bad user or password gives a permission
    // error, a bad thumbprint a connection error.
    const Case cases[] = {
        {"root", "wrong", kThumb, VIX_E_HOST_USER_PERMISSIONS},
        {"admin", "s3cret", kThumb, VIX_E_HOST_USER_PERMISSIONS},
        {"root", "", kThumb, VIX_E_HOST_USER_PERMISSIONS},
        {"root", "s3cret", "", VIX_E_HOST_CONNECTION_FAILED},
        {"root", "s3cret", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33", VIX_E_HOST_CONNECTION_FAILED},
    };
    for (const auto& c : cases) {
        VixDiskLibConnection conn = nullptr;
        VixError err = Connect(c.user, c.password, c.thumb, &conn);
        EXPECT_EQ(err, c.code) << c.user << "/" << c.password;
        // Error texts may end up in logs, so neither the real password nor the one tried may
        // appear in them.
        EXPECT_EQ(Text(err).find("s3cret"), std::string::npos);
        EXPECT_EQ(Text(err).find("wrong"), std::string::npos);
    }
    // With no accounts file nobody can log in: the correct password is refused like a wrong one.
    fs::remove(m_dir.Path("esx/host1/.credentials"));
    VixDiskLibConnection conn = nullptr;
    EXPECT_EQ(Connect("root", "s3cret", kThumb, &conn), VIX_E_HOST_USER_PERMISSIONS);
}

} // namespace

namespace {

// Pairs the type asked for with the createType the library writes, which is not always the same.
struct CreateCase {
    EVMDKCreateType type;
    const char* descriptorFile; // where the descriptor text is
    const char* createType;
    const char* extentFile; // the extent beside it, or empty
};

TEST(VmdkImage, CreateTypesBecomeLibraryDisks)
{
    // The two types split into 2 GB extents come out as their single-file counterparts, so a
    // caller must not expect the requested type in the descriptor.
    const CreateCase cases[] = {
        {monolithicSparse, "n.vmdk", "monolithicSparse", ""},
        {twoGbMaxExtentSparse, "n.vmdk", "monolithicSparse", ""},
        {monolithicFlat, "n.vmdk", "monolithicFlat", "n-flat.vmdk"},
        {twoGbMaxExtentFlat, "n.vmdk", "monolithicFlat", "n-flat.vmdk"},
        {vmfs, "n.vmdk", "vmfs", "n-flat.vmdk"},
        {streamOptimized, "n.vmdk", "streamOptimized", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        {
            VMwareFile f;
            ASSERT_EQ(f.Create(dir.WPath("n.vmdk").c_str(), 20480, c.type, nullptr, nullptr).Code(), 0) << c.createType;
            EXPECT_EQ(f.GetCapacityInSectors(), 20480u);
        }
        // Read after the scope has closed the disk. A sparse file is mostly binary with the
        // descriptor embedded, which is why the whole file is searched as a string that may
        // contain zeros.
        std::vector<uint8_t> bytes = ReadAll(dir.Path(c.descriptorFile));
        std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(std::string("createType=\"") + c.createType + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("ddb.adapterType = \"ide\""), std::string::npos) << c.createType;
        EXPECT_NE(text.find("ddb.virtualHWVersion = \"4\""), std::string::npos) << c.createType;
        EXPECT_NE(text.find("ddb.geometry.heads = \"16\""), std::string::npos) << c.createType;
        if (*c.extentFile) {
            // The flat extent has its full size from the start: 20480 sectors of 512 bytes are
            // 10485760 bytes.
            EXPECT_EQ(fs::file_size(dir.Path(c.extentFile)), 20480u * 512) << c.createType;
        }
        // What the library made, the converter recognises again.
        VMwareFile back;
        ASSERT_EQ(back.Open(dir.WPath("n.vmdk").c_str()).Code(), 0) << c.createType;
        EXPECT_EQ(back.GetCapacityInSectors(), 20480u);
    }
}

} // namespace
