// The format table, row by row: every extension of a row opens through the
// row's class, every keyword finds its row, the row's create request makes a
// file of the row's sector size and allocation, and the file opened again by
// its extension reports the row's type. A new row is checked by adding it.
#include "dux/formats/ImageFormats.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/TestSupport.h"

#include <set>
#include <typeinfo>

using namespace disk_test;

namespace {

constexpr uint64_t kDiskSectors = 131072; // 64 MiB
constexpr uint64_t kDataAt = 1048576; // bytes into the disk
constexpr size_t kDataBytes = 65536;

// Types whose create request is refused for a local file, with the status.
const struct {
    ImageFileType type;
    int32_t status;
} kRefusedLocally[] = {
    {IMAGE_TYPE_VMDK_ESX_THIN, ImageStatus::NotSupported}, // vmfsSparse
};

int32_t RefusedStatus(ImageFileType type)
{
    for (const auto& refused : kRefusedLocally)
        if (refused.type == type)
            return refused.status;
    return ImageStatus::Success;
}

// Apparent bytes of every file in the folder (a flat VMDK keeps its data in
// an extent beside the descriptor).
uint64_t FolderBytes(const TempDir& dir)
{
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir.Root()))
        total += entry.file_size();
    return total;
}

bool FileHoldsAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> file = ReadAll(path);
    return file.size() >= offset + data.size() && std::equal(data.begin(), data.end(), file.begin() + offset);
}

TEST(ImageFormats, LookupsFindEveryRow)
{
    std::set<uint32_t> types;
    std::set<std::wstring> keywords;
    for (const ImageFormat& f : ImageFormats()) {
        SCOPED_TRACE("type " + std::to_string(f.type));
        EXPECT_TRUE(types.insert(f.type).second) << "type listed twice";
        EXPECT_EQ(FindImageFormat(f.type), &f);
        EXPECT_TRUE(f.sectorSize == 512 || f.sectorSize == 4096);
        if (f.keyword != nullptr) {
            EXPECT_TRUE(keywords.insert(f.keyword).second) << "keyword listed twice";
            EXPECT_EQ(FindImageFormatByKeyword(f.keyword), &f);
        }
        // The type a created file reports again is a row of the same family.
        const ImageFormat* reopened = FindImageFormat(f.reopensAs);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->family, f.family);
    }
    EXPECT_EQ(FindImageFormat(IMAGE_TYPE_UNKNOWN), nullptr);
    EXPECT_EQ(FindImageFormat(ImageFileType(19)), nullptr);
    EXPECT_EQ(FindImageFormatByExtension(L"iso"), nullptr);
    EXPECT_EQ(FindImageFormatByExtension(L"VHD"), nullptr); // callers lower the case
    EXPECT_EQ(FindImageFormatByKeyword(L"ft_vhdx_4k"), nullptr);
    // The ESX flat disk is a VMDK, read through the VMDK class, never created here.
    EXPECT_TRUE(IsImageFamily(IMAGE_TYPE_VMDK_VMFS_FLAT, ImageFamily::Vmdk));
    EXPECT_EQ(FindImageFormat(IMAGE_TYPE_VMDK_VMFS_FLAT)->create.make, nullptr);
}

TEST(ImageFormats, EveryRowCreatesAndReopensThroughItsExtension)
{
    for (const ImageFormat& f : ImageFormats()) {
        SCOPED_TRACE("type " + std::to_string(f.type));
        // Extension and class: each extension finds a row of the family that
        // opens with the same class, and only the VHD and VHDX classes mount.
        ASSERT_FALSE(f.extensions.empty());
        std::unique_ptr<IImageFile> opener(f.open());
        ASSERT_NE(opener, nullptr);
        for (const wchar_t* extension : f.extensions) {
            const ImageFormat* byExtension = FindImageFormatByExtension(extension);
            ASSERT_NE(byExtension, nullptr);
            EXPECT_EQ(byExtension->family, f.family);
            std::unique_ptr<IImageFile> other(byExtension->open());
            EXPECT_EQ(typeid(*other), typeid(*opener));
        }
        EXPECT_EQ(dynamic_cast<MicrosoftFile*>(opener.get()) != nullptr, f.mountable);

        // Create: through the endpoint, which reads the same row.
        TempDir dir;
        const std::string name = "out." + dux_formats::WideToUtf8(f.extensions[0]);
        std::wstring path = dir.WPath(name);
        auto out = std::make_unique<LocalDisk>(nullptr);
        const int32_t status = out->CreateOutputImage(path, kDiskSectors, f.type, nullptr).Code();
        if (f.create.make == nullptr) {
            EXPECT_EQ(status, ImageStatus::NoImageClass);
            EXPECT_EQ(out->GetImage(), nullptr);
            continue;
        }
        std::unique_ptr<IImageFile> made(f.create.make());
        ASSERT_NE(out->GetImage(), nullptr);
        EXPECT_EQ(typeid(*out->GetImage()), typeid(*made));
        if (RefusedStatus(f.type) != ImageStatus::Success) {
            EXPECT_EQ(status, RefusedStatus(f.type));
            continue;
        }
        ASSERT_EQ(status, 0);
        const ImageFileType created = out->GetImageType();
        EXPECT_TRUE(created == f.type || created == f.reopensAs) << created;
        ASSERT_EQ(out->GetSectorSize(), f.sectorSize);
        EXPECT_EQ(out->GetSectorCount() * f.sectorSize, kDiskSectors * 512);
        std::vector<uint8_t> data(kDataBytes);
        FillPattern(data.data(), data.size(), kDataAt, f.type);
        ASSERT_EQ(out->Write(data.data(), kDataAt / f.sectorSize, uint32_t(kDataBytes / f.sectorSize), false).Code(),
                  0);
        ASSERT_EQ(out->Flush().Code(), 0);
        out.reset();

        // Disk layout: the disk's bytes stand at their own offsets in the file.
        EXPECT_EQ(FileHoldsAt(dir.Path(name), kDataAt, data), f.diskLayout);
        // Allocation: a growable image holds less than its capacity.
        EXPECT_EQ(FolderBytes(dir) < kDiskSectors * 512, f.growable) << FolderBytes(dir);

        // Reopen by the extension: the row's class, the reopened type, the data.
        LocalDisk in(nullptr);
        ASSERT_EQ(in.CreateInputImage(path, nullptr).Code(), 0);
        EXPECT_EQ(typeid(*in.GetImage()), typeid(*opener));
        EXPECT_EQ(in.GetImageType(), f.reopensAs);
        EXPECT_EQ(in.GetSectorCount() * in.GetSectorSize(), kDiskSectors * 512);
        std::vector<uint8_t> back(kDataBytes, 0xEE);
        uint32_t delivered = 0;
        bool zero = true;
        const uint32_t count = uint32_t(kDataBytes / in.GetSectorSize());
        uint64_t first = kDataAt / in.GetSectorSize();
        ASSERT_EQ(in.Read(back.data(), first, count, delivered, zero).Code(), 0);
        EXPECT_EQ(back, data);
    }
}

// Every extension a row names its images by makes an output of the row's
// type, as the console's check of the output name lets it through (.avhd
// and .avhdx included), and the output opens again by its name.
TEST(ImageFormats, EveryExtensionOfARowNamesAnOutput)
{
    for (const ImageFormat& f : ImageFormats()) {
        if (f.create.make == nullptr || RefusedStatus(f.type) != ImageStatus::Success)
            continue;
        for (const wchar_t* extension : f.extensions) {
            SCOPED_TRACE("type " + std::to_string(f.type) + ", ." + dux_formats::WideToUtf8(extension));
            TempDir dir;
            std::wstring path = dir.WPath("out." + dux_formats::WideToUtf8(extension));
            {
                LocalDisk out(nullptr);
                ASSERT_EQ(out.CreateOutputImage(path, kDiskSectors, f.type, nullptr).Code(), 0);
                ASSERT_EQ(out.Flush().Code(), 0);
            }
            LocalDisk in(nullptr);
            EXPECT_EQ(in.CreateInputImage(path, nullptr).Code(), 0);
        }
    }
}

} // namespace
