// The format table: one row per image type, with what the endpoints, the
// conversion job and the console need to know of it. Code that asks "is this
// a VMDK", "which class opens .vhdx" or "what does ft_qcow2 create" reads a
// row here instead of listing type codes of its own.
#pragma once

#include "dux/formats/ImageFile.h"

#include <cstdint>
#include <span>
#include <string>

// The file format a type belongs to; the types of one family share a class.
enum class ImageFamily { Raw, Vhd, Vhdx, Vmdk, Qcow2, Vdi };

// What a creator is given. The capacity counts sectors of the row's sector
// size; the progress callback and the cancel event are the endpoint's.
struct ImageCreateArgs {
    const wchar_t* path = nullptr;
    uint64_t capacityInSectors = 0;
    ImageFileType type = IMAGE_TYPE_UNKNOWN;
    ImageProgressCallback progress;
    CancelEventHandle cancelEvent = nullptr;
};

// How a type is created: make builds the image object (it becomes the
// endpoint's image before its creator runs), run creates the file: none, or
// the failure with its reason. make is null for a type that is only ever
// read.
struct ImageCreateRequest {
    IImageFile* (*make)() = nullptr;
    dux::Error (*run)(IImageFile& image, const ImageCreateArgs& args) = nullptr;
};

struct ImageFormat {
    ImageFileType type;
    // The console's keyword for the type (lower case), null when it has none.
    const wchar_t* keyword;
    // Extensions of input files opened by this row's class, lower case and
    // without the dot; the first is the one the row's outputs are given.
    std::span<const wchar_t* const> extensions;
    ImageFamily family;
    // The file holds the virtual disk byte for byte from its first byte, so
    // its holes are the disk's (raw images and fixed VHD).
    bool diskLayout;
    // The image attaches as a disk of this machine (the VHD and VHDX classes,
    // which are MicrosoftFile).
    bool mountable;
    // Space is allocated as data arrives (dynamic, sparse, thin).
    bool growable;
    uint32_t sectorSize;
    // The class that parses an input with one of the extensions.
    IImageFile* (*open)();
    ImageCreateRequest create;
    // The type an image created by this row reports once it is opened again.
    ImageFileType reopensAs;
    // The largest disk an image of the type holds, in 512-byte sectors: what
    // the format can address and what the other readers of the format accept
    // (a VHD holds 2040 GiB, a VHDX 64 TiB). A larger disk is refused before
    // anything is made (ImageSizeRefusal).
    uint64_t maxSectors;
};

// Every row, in type order.
std::span<const ImageFormat> ImageFormats();
// The row of a type; null for 0 and for codes without a row.
const ImageFormat* FindImageFormat(ImageFileType type);
// The first row that lists the extension (lower case, without the dot).
const ImageFormat* FindImageFormatByExtension(const std::wstring& extension);
// The row of a console keyword (lower case).
const ImageFormat* FindImageFormatByKeyword(const std::wstring& keyword);
// The capacity of a disk of sectors512 512-byte sectors in the row's own
// sectors, rounded up, so that the disk keeps its size in bytes.
uint64_t ImageSectors(const ImageFormat& format, uint64_t sectors512);
// Empty when a disk of sectors512 512-byte sectors fits an image of the row's
// type; else the refusal, naming the type's limit and the disk's size.
std::wstring ImageSizeRefusal(const ImageFormat& format, uint64_t sectors512);
// True when the type has a row of the family.
bool IsImageFamily(ImageFileType type, ImageFamily family);
// True when a row of the family lists the extension (lower case, without
// the dot): the names its images may have, for inputs and outputs alike.
bool IsFamilyExtension(ImageFamily family, const std::wstring& extension);
