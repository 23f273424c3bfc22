#include "dux/formats/ImageFormats.h"

#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/VdiFile.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/VmwareFile.h"

namespace {

template <class T> IImageFile* Make() { return new T(); }
// The VHD and VHDX objects of the endpoints are made with the read-only flag
// set; creation opens the new file for writing all the same.
IImageFile* MakeVhd() { return new CVHDFile(1); }
IImageFile* MakeVhdx() { return new CVHDXFile(true); }
// Inputs are only read: a raw file the user may read but not write converts.
IImageFile* MakeRawInput() { return new CRawImageFile(true); }

// Formats whose creator takes the path and the capacity only.
template <class T> int32_t CreatePlain(IImageFile& image, const ImageCreateArgs& args)
{
    return static_cast<T&>(image).NewFile(args.path, args.capacityInSectors);
}

// Formats whose creator takes the type, the progress callback and the cancel event.
template <class T> int32_t CreateMicrosoft(IImageFile& image, const ImageCreateArgs& args)
{
    return static_cast<T&>(image).NewFile(args.path, args.capacityInSectors, args.type, args.progress,
                                          args.cancelEvent);
}

template <EVMDKCreateType createType> int32_t CreateVmdk(IImageFile& image, const ImageCreateArgs& args)
{
    return static_cast<VMwareFile&>(image).NewFile(args.path, args.capacityInSectors, createType, args.progress,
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
constexpr ImageCreateRequest kRawCreate{Make<CRawImageFile>, CreatePlain<CRawImageFile>};
constexpr ImageCreateRequest kVhdCreate{MakeVhd, CreateMicrosoft<CVHDFile>};
constexpr ImageCreateRequest kVhdxCreate{MakeVhdx, CreateMicrosoft<CVHDXFile>};

// A raw file always reports type 1. Version 2 QCOW2 files open through the
// version 3 class, which reports 3. An ESX flat disk (6) is a VMDK that is
// read but not made locally; what the ESXi pre-allocated type (18) creates
// reports 6. A thin ESXi disk (17) is asked for as vmfsSparse, which the
// VMDK class refuses for local files.
const ImageFormat kFormats[] = {
    {IMAGE_TYPE_RAW, L"ft_raw", kImg, F::Raw, true, false, false, 512, MakeRawInput, kRawCreate, IMAGE_TYPE_RAW},
    {IMAGE_TYPE_RAW_KVM, L"ft_raw_kvm", kRaw, F::Raw, true, false, false, 512, MakeRawInput, kRawCreate,
     IMAGE_TYPE_RAW},
    {IMAGE_TYPE_VMDK_PREALLOCATED,
     L"ft_vmdk_ws_pre_allocated",
     kVmdk,
     F::Vmdk,
     false,
     false,
     false,
     512,
     Make<VMwareFile>,
     {Make<VMwareFile>, CreateVmdk<monolithicFlat>},
     IMAGE_TYPE_VMDK_PREALLOCATED},
    {IMAGE_TYPE_VMDK_GROWABLE,
     L"ft_vmdk_ws_growable",
     kVmdk,
     F::Vmdk,
     false,
     false,
     true,
     512,
     Make<VMwareFile>,
     {Make<VMwareFile>, CreateVmdk<monolithicSparse>},
     IMAGE_TYPE_VMDK_GROWABLE},
    {IMAGE_TYPE_VMDK_STREAM_OPTIMIZED,
     L"ft_vmdk_so",
     kVmdk,
     F::Vmdk,
     false,
     false,
     true,
     512,
     Make<VMwareFile>,
     {Make<VMwareFile>, CreateVmdk<streamOptimized>},
     IMAGE_TYPE_VMDK_STREAM_OPTIMIZED},
    {IMAGE_TYPE_VMDK_VMFS_FLAT,
     nullptr,
     kVmdk,
     F::Vmdk,
     false,
     false,
     false,
     512,
     Make<VMwareFile>,
     {},
     IMAGE_TYPE_VMDK_VMFS_FLAT},
    {IMAGE_TYPE_VHD_FIXED, L"ft_vhd_pre_allocated", kVhd, F::Vhd, true, true, false, 512, MakeVhd, kVhdCreate,
     IMAGE_TYPE_VHD_FIXED},
    {IMAGE_TYPE_VHD_DYNAMIC, L"ft_vhd_growable", kVhd, F::Vhd, false, true, true, 512, MakeVhd, kVhdCreate,
     IMAGE_TYPE_VHD_DYNAMIC},
    {IMAGE_TYPE_VHDX_4K_DYNAMIC, nullptr, kVhdx, F::Vhdx, false, true, true, 4096, MakeVhdx, kVhdxCreate,
     IMAGE_TYPE_VHDX_4K_DYNAMIC},
    {IMAGE_TYPE_VHDX_4K_FIXED, nullptr, kVhdx, F::Vhdx, false, true, false, 4096, MakeVhdx, kVhdxCreate,
     IMAGE_TYPE_VHDX_4K_FIXED},
    {IMAGE_TYPE_VHDX_DYNAMIC, L"ft_vhdx_growable", kVhdx, F::Vhdx, false, true, true, 512, MakeVhdx, kVhdxCreate,
     IMAGE_TYPE_VHDX_DYNAMIC},
    {IMAGE_TYPE_VHDX_FIXED, L"ft_vhdx_pre_allocated", kVhdx, F::Vhdx, false, true, false, 512, MakeVhdx, kVhdxCreate,
     IMAGE_TYPE_VHDX_FIXED},
    {IMAGE_TYPE_QCOW2_V2,
     L"ft_qcow2",
     kQcow2,
     F::Qcow2,
     false,
     false,
     true,
     512,
     Make<CQCOW2V3File>,
     {Make<CQCOW2File>, CreatePlain<CQCOW2File>},
     IMAGE_TYPE_QCOW2_V3},
    {IMAGE_TYPE_QCOW2_V3,
     L"ft_qcow2_v3",
     kQcow2,
     F::Qcow2,
     false,
     false,
     true,
     512,
     Make<CQCOW2V3File>,
     {Make<CQCOW2V3File>, CreatePlain<CQCOW2File>},
     IMAGE_TYPE_QCOW2_V3},
    {IMAGE_TYPE_VDI_GROWABLE,
     L"ft_vdi_growable",
     kVdi,
     F::Vdi,
     false,
     false,
     true,
     512,
     Make<VDIFile>,
     {Make<VDIDynamic>, CreatePlain<VDIFile>},
     IMAGE_TYPE_VDI_GROWABLE},
    {IMAGE_TYPE_VDI_PREALLOCATED,
     L"ft_vdi_pre_allocated",
     kVdi,
     F::Vdi,
     false,
     false,
     false,
     512,
     Make<VDIFile>,
     {Make<VDIFile>, CreatePlain<VDIFile>},
     IMAGE_TYPE_VDI_PREALLOCATED},
    {IMAGE_TYPE_VMDK_ESX_THIN,
     L"ft_vmdk_esx_growable",
     kVmdk,
     F::Vmdk,
     false,
     false,
     true,
     512,
     Make<VMwareFile>,
     {Make<VMwareFile>, CreateVmdk<vmfsSparse>},
     IMAGE_TYPE_VMDK_ESX_THIN},
    {IMAGE_TYPE_VMDK_ESX_PREALLOCATED,
     L"ft_vmdk_esx_pre_allocated",
     kVmdk,
     F::Vmdk,
     false,
     false,
     false,
     512,
     Make<VMwareFile>,
     {Make<VMwareFile>, CreateVmdk<vmfs>},
     IMAGE_TYPE_VMDK_VMFS_FLAT},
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

bool IsImageFamily(ImageFileType type, ImageFamily family)
{
    const ImageFormat* format = FindImageFormat(type);
    return format != nullptr && format->family == family;
}
