/*
 * Supplies the checks and calculations behind the pages for local files and volumes. It opens a
 * chosen image to report format and size, compares needed with free space and words the result,
 * picks output formats and file names, and describes volumes with their labels. The functions keep
 * no state between calls; results go back by return value or reference parameter. Image formats
 * travel as the plain numbers that FormatNamePhrase names, so the number-based functions here must
 * agree with each other.
 */
#include "dux/app/LocalPages.h"

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Error.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <memory>

namespace {

// The extension is lowered before the format lookup, so "VMDK" and "vmdk" find the same row.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

} // namespace

// Takes the number from GetImageType. 1 and 2 share the raw name; 0 and numbers above 16 give the
// unknown phrase.
const char* FormatNamePhrase(int type)
{
    switch (type) {
    case 1:
    case 2: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_RAW";
    case 3: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VMDK_FLAT";
    case 4: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VMDK_SPARSE";
    case 5: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VMDK_STREAMOPTIMIZED";
    case 6: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VMDK_VMFSFLAT";
    case 7: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHD_FLAT";
    case 8: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHD_SPARSE";
    case 9: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHDX_4K_SPARSE";
    case 10: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHDX_4K_FLAT";
    case 11: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHDX_SPARSE";
    case 12: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_VHDX_FLAT";
    case 13: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_QCOW2";
    case 14: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_QCOW2V3";
    case 15: return "IDS_IMAGE_CONVERTER_TYPE_VDI_GROWABLE";
    case 16: return "IDS_IMAGE_CONVERTER_TYPE_VDI_PRE_ALLOCATED";
    default: return "IDS_IMAGE_CONVERTER_FORMAT_NAME_UNKNOWN";
    }
}

// Turns a failed Open's code into a general phrase; CheckInputFile adds the exact code and reason
// after it. Codes without a case read as an internal error.
const char* StatusPhrase(int status)
{
    switch (status) {
    case 2: return "IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN";
    case 3:
    case 4:
    case 5: return "IDS_IMAGE_CONVERTER_ERROR_FILE_IO";
    case 11:
    case 13: return "IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT";
    case 18: return "IDS_IMAGE_CONVERTER_ERROR_DISK_ATTACH";
    case 19: return "IDS_IMAGE_CONVERTER_ERROR_NOT_SUPPORTED_FORMAT";
    default: return "IDS_IMAGE_CONVERTER_ERROR_INTERNAL";
    }
}

InputFileCheck CheckInputFile(const std::wstring& path, const std::wstring& extension)
{
    InputFileCheck check;
    report_error(LogLevel::Info, -1, "INFO: CPPInputFile::checkFile: Select file: %s",
                 dux_formats::WideToUtf8(path).c_str());
    const ImageFormat* row = FindImageFormatByExtension(Lower(extension));
    // A row may exist without an open function; such a format cannot be read and is turned down
    // like an unknown extension.
    if (row == nullptr || row->open == nullptr) {
        report_error(LogLevel::Error, -1, "ERROR: CPPInputFile::checkFile: Bad extension");
        check.status = -1;
        check.text = L"Bad extension";
        return check;
    }
    std::unique_ptr<IImageFile> image(row->open());
    // Cleared so that a value left from an earlier call is not shown as the cause of this failure.
    // It is copied below before logging, which could change it.
    errno = 0;
    const dux::Error failure = image->Open(path.c_str());
    check.status = failure.Code();
    const int systemError = errno;
    report_error(LogLevel::Info, -1, "INFO: CPPInputFile::checkFile: Open: %d", check.status);
    if (check.status == 0) {
        int type = int(image->GetImageType());
        const uint64_t sectors = image->GetCapacityInSectors();
        const uint64_t sectorSize = image->GetSectorSize();
        // An image that opens with a type outside 0 to 16 keeps status 0 but leaves typeKnown
        // unset, so checkPath does not take over its sizes or type; the text shows the unknown
        // name.
        if (type >= 0 && type <= 16) {
            check.typeKnown = true;
            check.type = ImageFileType(type);
            // Used counts allocated sectors and size the full capacity. With 512-byte sectors,
            // 2048 allocated of 8192 give 1 MiB used and 4 MiB size.
            check.used = sectorSize * image->GetAllocatedSectors();
            check.size = sectorSize * sectors;
        } else {
            type = 0;
        }
        report_error(LogLevel::Info, -1, "INFO: CPPInputFile::checkFile: File type: %s  File size: %lld sectors",
                     FormatNamePhrase(type), static_cast<long long>(sectors));
        check.text = Phrase("IDS_CONVERTER_INPUT_FILE_FILEFORMAT") + L"\t" + Phrase(FormatNamePhrase(type)) + L"\r\n" +
                     Phrase("IDS_CONVERTER_INPUT_FILE_SIZE") + L"\t\t" + FormatByteSize(sectorSize * sectors);
    } else {
        // The image's reason for its status (the system's words where a file
        // operation failed) on the line after the phrase.
        wchar_t head[64];
        std::swprintf(head, 64, L" (%d) [%d]\r\n", check.status, systemError);
        check.text = Phrase(StatusPhrase(check.status)) + head + dux::ShownReason(failure);
    }
    return check;
}

std::wstring FreeSpaceText(uint64_t needed, uint64_t freeBytes, const std::wstring& place, bool& isShort)
{
    // Exactly enough space is not short; the warning line needs at least one byte missing.
    isShort = freeBytes < needed;
    std::wstring text = Phrase("IDS_CONVERTER_OUTPUT_FILE_IMAGE_SIZE") + L"   " + FormatByteSize(needed) + L"\r\n" +
                        Phrase("IDS_CONVERTER_OUTPUT_FILE_FREE") + L" " + place + L" " + FormatByteSize(freeBytes);
    if (isShort)
        text += L"\r\n" + Phrase("IDS_CONVERTER_OUTPUT_FILE_NOT_FREE_WARNING") + L" " + place;
    return text;
}

bool FolderFreeSpace(const std::wstring& folder, uint64_t& freeBytes, std::wstring& mountPoint)
{
    std::string path = dux_formats::WideToUtf8(folder);
    // Trailing slashes go, but a lone "/" is kept as the root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct statvfs fsInfo { };
    struct stat here { };
    if (path.empty() || statvfs(path.c_str(), &fsInfo) != 0 || stat(path.c_str(), &here) != 0)
        return false;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, not f_bsize: 1000
    // blocks of 4096 give 4,096,000 bytes.
    freeBytes = uint64_t(fsInfo.f_bavail) * uint64_t(fsInfo.f_frsize);
    // The mount point: the highest folder above path on the same device.
    std::string point = path;
    // For /mnt/usb/out on a stick mounted at /mnt/usb, the first step up stays on the device, the
    // next to /mnt does not, so /mnt/usb is the answer.
    while (point != "/") {
        size_t slash = point.rfind('/');
        std::string parent = slash == 0 ? "/" : point.substr(0, slash);
        struct stat up { };
        if (stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev)
            break;
        point = parent;
    }
    mountPoint = dux_formats::Utf8ToWide(point);
    return true;
}

bool IsFourKFormat(int inputFormat) { return inputFormat == 9 || inputFormat == 10 || inputFormat == 20; }

// Buttons 1 and 2 give VHD, sparse and flat; 3 and 4 give VHDX, sparse and flat, in the 4K variant
// when the input is 4K. Button 3 gives 9 for input 10 but 11 for input 7. Other buttons give 0.
int HyperVOptionFormat(int button, int inputFormat)
{
    const bool fourK = IsFourKFormat(inputFormat);
    switch (button) {
    case 1: return 8;
    case 2: return 7;
    case 3: return fourK ? 9 : 11;
    case 4: return fourK ? 10 : 12;
    default: return 0;
    }
}

// The extension may come with or without its dot: "disk.vmdk" with "vhd" or ".vhd" becomes
// "disk.vhd". A path without a dot gets the extension appended.
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension)
{
    std::wstring dotted = !extension.empty() && extension[0] == L'.' ? extension : L"." + extension;
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return path + dotted;
    return path.substr(0, dot) + dotted;
}

VolumeRow DescribeVolume(const std::wstring& key, const PhysicalInfo::VolumeInfo& volume, uint32_t bytesPerSector)
{
    VolumeRow row;
    row.path = volume.name;
    // Widened to 64 bits before multiplying, since volume sizes pass 32 bits. With 8 sectors of
    // 512 bytes a cluster is 4096; 1000 clusters with 250 free give 4,096,000 in size, 1,024,000
    // free and 3,072,000 required.
    const uint64_t cluster = uint64_t(volume.sectorsPerCluster) * bytesPerSector;
    row.size = cluster * volume.totalClusters;
    row.freeBytes = cluster * volume.freeClusters;
    row.required = (uint64_t(volume.totalClusters) - volume.freeClusters) * bytesPerSector * volume.sectorsPerCluster;
    row.label = VolumeLabel(key);
    return row;
}

// Reads the label straight from the device. If the device cannot be opened or read, the buffers
// stay zero, no signature matches and the label is empty.
std::wstring VolumeLabel(const std::wstring& volumeKey)
{
    std::string node = PhysicalInfo::DevicePath(volumeKey);
    std::ifstream in(node, std::ios::binary);
    unsigned char boot[512] = {}, super[1024] = {};
    if (!node.empty() && in.read(reinterpret_cast<char*>(boot), sizeof boot)) {
        // The ext superblock starts at byte 1024 whatever the block size.
        in.seekg(1024);
        in.read(reinterpret_cast<char*>(super), sizeof super);
    }
    auto text = [](const unsigned char* p, size_t n) {
        std::string s(reinterpret_cast<const char*>(p), n);
        // Labels are fixed-width fields: ext pads with zero bytes and FAT with spaces, so both are
        // cut off. A field filled to its end has no zero byte and is kept whole.
        s = s.substr(0, s.find('\0'));
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return dux_formats::Utf8ToWide(s);
    };
    // The magic number 0xEF53 is stored low byte first, hence 0x53 before 0xEF.
    if (super[56] == 0x53 && super[57] == 0xEF) // ext2/3/4: s_magic, s_volume_name
        return text(super + 120, 16);
    // FAT32 has its type text at byte 82 and its label at 71, while FAT12 and FAT16 have them at
    // 54 and 43. "NO NAME" is what FAT stores for a volume without a label, so it counts as empty.
    if (std::string(reinterpret_cast<const char*>(boot + 82), 5) == "FAT32")
        return text(boot + 71, 11) == L"NO NAME" ? L"" : text(boot + 71, 11);
    if (std::string(reinterpret_cast<const char*>(boot + 54), 3) == "FAT")
        return text(boot + 43, 11) == L"NO NAME" ? L"" : text(boot + 43, 11);
    return L"";
}
