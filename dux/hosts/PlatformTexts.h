// What the rows of the platform table say of a platform's records in the
// window: the lines of the tree that describe a host, a VM and a disk, and
// the image type of a source disk picked on the VM page.
#pragma once

#include "dux/formats/ImageFile.h"
#include "dux/kit/IVMConverter.h"

#include <cstdint>
#include <string>
#include <vector>

// A phrase followed by a value, one line of the tree's description.
std::wstring PhraseLine(const char* phrase, const std::wstring& value);
std::wstring PhraseLine(const char* phrase, long long value);

// The tree's lines of a host record.
std::vector<std::wstring> EsxHostLines(const VMConverter::Host& host);
std::vector<std::wstring> HyperVHostLines(const VMConverter::Host& host);
std::vector<std::wstring> AzureHostLines(const VMConverter::Host& host);
std::vector<std::wstring> AwsHostLines(const VMConverter::Host& host);
std::vector<std::wstring> OvirtHostLines(const VMConverter::Host& host);
std::vector<std::wstring> VBoxHostLines(const VMConverter::Host& host);
std::vector<std::wstring> ProxmoxHostLines(const VMConverter::Host& host);

// The tree's lines of a VM record.
std::vector<std::wstring> EsxVmLines(VMConverter::VM& vm);
std::vector<std::wstring> HyperVVmLines(VMConverter::VM& vm);
std::vector<std::wstring> AzureVmLines(VMConverter::VM& vm);
std::vector<std::wstring> AwsVmLines(VMConverter::VM& vm);
std::vector<std::wstring> OvirtVmLines(VMConverter::VM& vm);
std::vector<std::wstring> VBoxVmLines(VMConverter::VM& vm);
std::vector<std::wstring> ProxmoxVmLines(VMConverter::VM& vm);

// The tree's lines of a disk record, sizes written by bytes: with its
// provisioning (fixed or dynamic), with its capacity, with its allocated size.
using ByteSizeText = std::wstring (*)(uint64_t bytes);
std::vector<std::wstring> ProvisionedDiskLines(const VMConverter::HardDisk& disk, ByteSizeText bytes);
std::vector<std::wstring> CapacityDiskLines(const VMConverter::HardDisk& disk, ByteSizeText bytes);
std::vector<std::wstring> AllocatedDiskLines(const VMConverter::HardDisk& disk, ByteSizeText bytes);

// The image type of a source disk picked on the VM page.
ImageFileType EsxSourceDisk(const VMConverter::HardDisk& disk);
ImageFileType HyperVSourceDisk(const VMConverter::HardDisk& disk);
ImageFileType VhdSourceDisk(const VMConverter::HardDisk& disk);
ImageFileType RawSourceDisk(const VMConverter::HardDisk& disk);
ImageFileType VdiSourceDisk(const VMConverter::HardDisk& disk);
