#include "dux/formats/ImageFormats.h"

#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/VdiFile.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/VmwareFile.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <algorithm>
#include <cwchar>

namespace {

template <class T> IImageFile* Make() { return new T(); }
// The VHD and VHDX objects of the endpoints are made with the read-only flag
// set; creation opens the new file for writing all the same.
IImageFile* MakeVhd() { return new CVHDFile(1); }
IImageFile* MakeVhdx() { return new CVHDXFile(true); }
// Inputs are only read: a raw file the user may read but not write converts.
IImageFile* MakeRawInput() { return new CRawImageFile(true); }

// A disk larger than the type holds is refused before the format makes a
// file: 7, the limit named.
dux::Error RefuseOversize(const ImageCreateArgs& args)
{
    const ImageFormat* format = FindImageFormat(args.type);
    if (format == nullptr)
        return {};
    const uint64_t per = std::max<uint32_t>(format->sectorSize, 512) / 512;
    const uint64_t sectors512 = args.capacityInSectors > UINT64_MAX / per ? UINT64_MAX : args.capacityInSectors * per;
    const std::wstring refusal = ImageSizeRefusal(*format, sectors512);
    if (refusal.empty())
        return {};
    return dux::Error(ImageStatus::InvalidArgument, refusal);
}

// Formats whose creator takes the path and the capacity only.
template <class T> dux::Error CreatePlain(IImageFile& image, const ImageCreateArgs& args)
{
    if (dux::Error refused = RefuseOversize(args))
        return refused;
    return static_cast<T&>(image).Create(args.path, args.capacityInSectors);
}

// Formats whose creator takes the type, the progress callback and the cancel event.
template <class T> dux::Error CreateMicrosoft(IImageFile& image, const ImageCreateArgs& args)
{
    if (dux::Error refused = RefuseOversize(args))
        return refused;
    return static_cast<T&>(image).Create(args.path, args.capacityInSectors, args.type, args.progress, args.cancelEvent);
}

template <EVMDKCreateType createType> dux::Error CreateVmdk(IImageFile& image, const ImageCreateArgs& args)
{
    if (dux::Error refused = RefuseOversize(args))
        return refused;
    return static_cast<VMwareFile&>(image).Create(args.path, args.capacityInSectors, createType, args.progress,
                                                  args.cancelEvent);
}

const wchar_t* const kImg[] = {L"img"};
const wchar_t* const kRaw[] = {L"raw"};
const wchar_t* const kVhd[] = {L"vhd", L"avhd"};
const wchar_t* const kVhdx[] = {L"vhdx", L"avhdx"};
const wchar_t* const kVmdk[] = {L"vmdk"};
const wchar_t* const kQcow2[] = {L"qcow2"};
const wchar_t* const kVdi[] = {L"vdi"};

using F = ImageFamily;

// The limits of the rows, in 512-byte sectors.
constexpr uint64_t kGiB = uint64_t(1) << 21, kTiB = kGiB << 10;
// Positions in a raw file are signed 64-bit byte offsets.
constexpr uint64_t kRawMax = uint64_t(INT64_MAX) / 512;
// Other readers refuse a VHD over 2040 GiB (its geometry's limit).
constexpr uint64_t kVhdMax = 2040 * kGiB;
constexpr uint64_t kVhdxMax = 64 * kTiB;
// An L1 table of at most 32 MiB over 64 KiB clusters: 2 PiB.
constexpr uint64_t kQcow2Max = uint64_t(1) << 42;
// Other readers take at most 536870784 blocks of 1 MiB.
constexpr uint64_t kVdiMax = uint64_t(536870784) << 11;
// Grains are found by 32-bit sector offsets into the extent file: the disk's
// grains and its tables (64 KiB grains, all tables made at creation) end
// before 2 TiB of file.
constexpr uint64_t kVmdkSparseMax = 4294441856;
// The disk library's limit for any disk (1 PiB); also the ESXi types', whose
// disks the host makes (a thin one is not made locally).
constexpr uint64_t kVmdkMax = uint64_t(1) << 41;
constexpr ImageCreateRequest kRawCreate{.make = Make<CRawImageFile>, .run = CreatePlain<CRawImageFile>};
constexpr ImageCreateRequest kVhdCreate{.make = MakeVhd, .run = CreateMicrosoft<CVHDFile>};
constexpr ImageCreateRequest kVhdxCreate{.make = MakeVhdx, .run = CreateMicrosoft<CVHDXFile>};

// A raw file always reports type 1. Version 2 QCOW2 files open through the
// version 3 class, which reports 3. An ESX flat disk (6) is a VMDK that is
// read but not made locally; what the ESXi pre-allocated type (18) creates
// reports 6. A thin ESXi disk (17) is asked for as vmfsSparse, which the
// VMDK class refuses for local files.
const ImageFormat kFormats[] = {
    {.type = IMAGE_TYPE_RAW,
     .keyword = L"ft_raw",
     .extensions = kImg,
     .family = F::Raw,
     .diskLayout = true,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = MakeRawInput,
     .create = kRawCreate,
     .reopensAs = IMAGE_TYPE_RAW,
     .maxSectors = kRawMax},
    {.type = IMAGE_TYPE_RAW_KVM,
     .keyword = L"ft_raw_kvm",
     .extensions = kRaw,
     .family = F::Raw,
     .diskLayout = true,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = MakeRawInput,
     .create = kRawCreate,
     .reopensAs = IMAGE_TYPE_RAW,
     .maxSectors = kRawMax},
    {.type = IMAGE_TYPE_VMDK_PREALLOCATED,
     .keyword = L"ft_vmdk_ws_pre_allocated",
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {.make = Make<VMwareFile>, .run = CreateVmdk<monolithicFlat>},
     .reopensAs = IMAGE_TYPE_VMDK_PREALLOCATED,
     .maxSectors = kVmdkMax},
    {.type = IMAGE_TYPE_VMDK_GROWABLE,
     .keyword = L"ft_vmdk_ws_growable",
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {.make = Make<VMwareFile>, .run = CreateVmdk<monolithicSparse>},
     .reopensAs = IMAGE_TYPE_VMDK_GROWABLE,
     .maxSectors = kVmdkSparseMax},
    {.type = IMAGE_TYPE_VMDK_STREAM_OPTIMIZED,
     .keyword = L"ft_vmdk_so",
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {.make = Make<VMwareFile>, .run = CreateVmdk<streamOptimized>},
     .reopensAs = IMAGE_TYPE_VMDK_STREAM_OPTIMIZED,
     .maxSectors = kVmdkSparseMax},
    {.type = IMAGE_TYPE_VMDK_VMFS_FLAT,
     .keyword = nullptr,
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {},
     .reopensAs = IMAGE_TYPE_VMDK_VMFS_FLAT,
     .maxSectors = kVmdkMax},
    {.type = IMAGE_TYPE_VHD_FIXED,
     .keyword = L"ft_vhd_pre_allocated",
     .extensions = kVhd,
     .family = F::Vhd,
     .diskLayout = true,
     .mountable = true,
     .growable = false,
     .sectorSize = 512,
     .open = MakeVhd,
     .create = kVhdCreate,
     .reopensAs = IMAGE_TYPE_VHD_FIXED,
     .maxSectors = kVhdMax},
    {.type = IMAGE_TYPE_VHD_DYNAMIC,
     .keyword = L"ft_vhd_growable",
     .extensions = kVhd,
     .family = F::Vhd,
     .diskLayout = false,
     .mountable = true,
     .growable = true,
     .sectorSize = 512,
     .open = MakeVhd,
     .create = kVhdCreate,
     .reopensAs = IMAGE_TYPE_VHD_DYNAMIC,
     .maxSectors = kVhdMax},
    {.type = IMAGE_TYPE_VHDX_4K_DYNAMIC,
     .keyword = nullptr,
     .extensions = kVhdx,
     .family = F::Vhdx,
     .diskLayout = false,
     .mountable = true,
     .growable = true,
     .sectorSize = 4096,
     .open = MakeVhdx,
     .create = kVhdxCreate,
     .reopensAs = IMAGE_TYPE_VHDX_4K_DYNAMIC,
     .maxSectors = kVhdxMax},
    {.type = IMAGE_TYPE_VHDX_4K_FIXED,
     .keyword = nullptr,
     .extensions = kVhdx,
     .family = F::Vhdx,
     .diskLayout = false,
     .mountable = true,
     .growable = false,
     .sectorSize = 4096,
     .open = MakeVhdx,
     .create = kVhdxCreate,
     .reopensAs = IMAGE_TYPE_VHDX_4K_FIXED,
     .maxSectors = kVhdxMax},
    {.type = IMAGE_TYPE_VHDX_DYNAMIC,
     .keyword = L"ft_vhdx_growable",
     .extensions = kVhdx,
     .family = F::Vhdx,
     .diskLayout = false,
     .mountable = true,
     .growable = true,
     .sectorSize = 512,
     .open = MakeVhdx,
     .create = kVhdxCreate,
     .reopensAs = IMAGE_TYPE_VHDX_DYNAMIC,
     .maxSectors = kVhdxMax},
    {.type = IMAGE_TYPE_VHDX_FIXED,
     .keyword = L"ft_vhdx_pre_allocated",
     .extensions = kVhdx,
     .family = F::Vhdx,
     .diskLayout = false,
     .mountable = true,
     .growable = false,
     .sectorSize = 512,
     .open = MakeVhdx,
     .create = kVhdxCreate,
     .reopensAs = IMAGE_TYPE_VHDX_FIXED,
     .maxSectors = kVhdxMax},
    {.type = IMAGE_TYPE_QCOW2_V2,
     .keyword = L"ft_qcow2",
     .extensions = kQcow2,
     .family = F::Qcow2,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<CQCOW2V3File>,
     .create = {.make = Make<CQCOW2File>, .run = CreatePlain<CQCOW2File>},
     .reopensAs = IMAGE_TYPE_QCOW2_V3,
     .maxSectors = kQcow2Max},
    {.type = IMAGE_TYPE_QCOW2_V3,
     .keyword = L"ft_qcow2_v3",
     .extensions = kQcow2,
     .family = F::Qcow2,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<CQCOW2V3File>,
     .create = {.make = Make<CQCOW2V3File>, .run = CreatePlain<CQCOW2File>},
     .reopensAs = IMAGE_TYPE_QCOW2_V3,
     .maxSectors = kQcow2Max},
    {.type = IMAGE_TYPE_VDI_GROWABLE,
     .keyword = L"ft_vdi_growable",
     .extensions = kVdi,
     .family = F::Vdi,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<VDIFile>,
     .create = {.make = Make<VDIDynamic>, .run = CreatePlain<VDIFile>},
     .reopensAs = IMAGE_TYPE_VDI_GROWABLE,
     .maxSectors = kVdiMax},
    {.type = IMAGE_TYPE_VDI_PREALLOCATED,
     .keyword = L"ft_vdi_pre_allocated",
     .extensions = kVdi,
     .family = F::Vdi,
     .diskLayout = false,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = Make<VDIFile>,
     .create = {.make = Make<VDIFile>, .run = CreatePlain<VDIFile>},
     .reopensAs = IMAGE_TYPE_VDI_PREALLOCATED,
     .maxSectors = kVdiMax},
    {.type = IMAGE_TYPE_VMDK_ESX_THIN,
     .keyword = L"ft_vmdk_esx_growable",
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = true,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {.make = Make<VMwareFile>, .run = CreateVmdk<vmfsSparse>},
     .reopensAs = IMAGE_TYPE_VMDK_ESX_THIN,
     .maxSectors = kVmdkMax},
    {.type = IMAGE_TYPE_VMDK_ESX_PREALLOCATED,
     .keyword = L"ft_vmdk_esx_pre_allocated",
     .extensions = kVmdk,
     .family = F::Vmdk,
     .diskLayout = false,
     .mountable = false,
     .growable = false,
     .sectorSize = 512,
     .open = Make<VMwareFile>,
     .create = {.make = Make<VMwareFile>, .run = CreateVmdk<vmfs>},
     .reopensAs = IMAGE_TYPE_VMDK_VMFS_FLAT,
     .maxSectors = kVmdkMax},
};

} // namespace

std::span<const ImageFormat> ImageFormats() { return kFormats; }

const ImageFormat* FindImageFormat(ImageFileType type)
{
    for (const ImageFormat& format : kFormats)
        if (format.type == type)
            return &format;
    return nullptr;
}

const ImageFormat* FindImageFormatByExtension(const std::wstring& extension)
{
    for (const ImageFormat& format : kFormats)
        for (const wchar_t* listed : format.extensions)
            if (extension == listed)
                return &format;
    return nullptr;
}

const ImageFormat* FindImageFormatByKeyword(const std::wstring& keyword)
{
    for (const ImageFormat& format : kFormats)
        if (format.keyword != nullptr && keyword == format.keyword)
            return &format;
    return nullptr;
}

uint64_t ImageSectors(const ImageFormat& format, uint64_t sectors512)
{
    if (format.sectorSize <= 512)
        return sectors512;
    const uint64_t per = format.sectorSize / 512;
    return sectors512 / per + (sectors512 % per != 0 ? 1 : 0);
}

namespace {

// A size as a whole number of a binary unit where one says it in at most
// four digits ("2040 GiB"), else in bytes with the nearest unit.
std::wstring SizeText(uint64_t bytes)
{
    static const wchar_t* const kUnits[] = {L"KiB", L"MiB", L"GiB", L"TiB", L"PiB", L"EiB"};
    int near = -1;
    for (int i = 0; i < 6; ++i) {
        const int shift = 10 * (i + 1);
        if (bytes < (uint64_t(1) << shift))
            break;
        near = i;
        if (bytes % (uint64_t(1) << shift) == 0 && (bytes >> shift) < 10000 &&
            (i == 5 || bytes % (uint64_t(1) << (shift + 10)) != 0))
            return std::to_wstring(bytes >> shift) + L" " + kUnits[i];
    }
    std::wstring text = std::to_wstring(bytes) + L" bytes";
    if (near >= 0) {
        wchar_t about[48];
        std::swprintf(about, 48, L" (about %.1f %ls)", double(bytes) / double(uint64_t(1) << (10 * (near + 1))),
                      kUnits[near]);
        text += about;
    }
    return text;
}

const wchar_t* FamilyName(const ImageFormat& format)
{
    switch (format.family) {
    case ImageFamily::Raw: return L"raw image";
    case ImageFamily::Vhd: return L"VHD image";
    case ImageFamily::Vhdx: return L"VHDX image";
    case ImageFamily::Vmdk: return format.growable ? L"growable VMDK image" : L"pre-allocated VMDK image";
    case ImageFamily::Qcow2: return L"QCOW2 image";
    case ImageFamily::Vdi: return L"VDI image";
    }
    return L"image";
}

} // namespace

std::wstring ImageSizeRefusal(const ImageFormat& format, uint64_t sectors512)
{
    if (sectors512 <= format.maxSectors)
        return std::wstring();
    const std::wstring disk =
        sectors512 > UINT64_MAX / 512 ? std::to_wstring(sectors512) + L" sectors" : SizeText(sectors512 * 512);
    return std::wstring(L"A ") + FamilyName(format) + L" holds at most " + SizeText(format.maxSectors * 512) +
           L"; the disk has " + disk + L" (" + std::to_wstring(sectors512) + L" sectors of 512 bytes).";
}

bool IsImageFamily(ImageFileType type, ImageFamily family)
{
    const ImageFormat* format = FindImageFormat(type);
    return format != nullptr && format->family == family;
}

bool IsFamilyExtension(ImageFamily family, const std::wstring& extension)
{
    for (const ImageFormat& row : ImageFormats())
        if (row.family == family)
            for (const wchar_t* candidate : row.extensions)
                if (extension == candidate)
                    return true;
    return false;
}
