// What the pages of local and physical conversions show and decide without a
// window: the input file's description, the output's space line, the option
// pages' formats, and the rows of the physical volume lists.
#pragma once

#include "dux/formats/ImageFile.h"
#include "dux/endpoints/PhysicalInfo.h"

#include <cstdint>
#include <string>

// The input file page's look at a chosen file.
struct InputFileCheck {
    int status = 0; // 0 opened, -1 bad extension, else the image's status code
    bool typeKnown = false; // opened with a type of 0..16
    ImageFileType type = IMAGE_TYPE_UNKNOWN;
    uint64_t size = 0; // capacity in bytes
    uint64_t used = 0; // allocated bytes
    std::wstring text; // the file information or the error
};
// Opens the file with the image class its extension (without the dot, any
// case) names and describes it; the image is closed again.
InputFileCheck CheckInputFile(const std::wstring& path, const std::wstring& extension);
// The phrase id of an image type's name and of an image status code.
const char* FormatNamePhrase(int type);
const char* StatusPhrase(int status);

// The output file page's space lines: needed and free bytes at the place
// (the mount point of the output's folder, where the drive letter would
// stand); short is set when free < needed.
std::wstring FreeSpaceText(uint64_t needed, uint64_t freeBytes, const std::wstring& place, bool& isShort);
// The free bytes to the caller on the volume of folder and its mount point;
// false when the system cannot tell.
bool FolderFreeSpace(const std::wstring& folder, uint64_t& freeBytes, std::wstring& mountPoint);

// The output format of a choice of an option page (1-based button position)
// for an input format (a 4K source gives the 4K-aligned VHDX types).
int HyperVOptionFormat(int button, int inputFormat);
// True for the sources of 4096-byte sectors (formats 9, 10, 20).
bool IsFourKFormat(int inputFormat);
// The raw page's output path: the extension ("img" or "raw") put in place of
// the path's own, or appended.
std::wstring ReplaceExtension(const std::wstring& path, const std::wstring& extension);

// One row of a physical volume list.
struct VolumeRow {
    std::wstring path;
    std::wstring label;
    uint64_t size = 0, freeBytes = 0, required = 0;
};
VolumeRow DescribeVolume(const std::wstring& key, const PhysicalInfo::VolumeInfo& volume, uint32_t bytesPerSector);
// The label of the file system on a volume's device (ext or FAT); empty when
// it cannot be read.
std::wstring VolumeLabel(const std::wstring& volumeKey);
