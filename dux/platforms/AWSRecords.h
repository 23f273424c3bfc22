// The AWS target records that the session's instance launch reads.
#pragma once
#include "dux/converters/IVMConverter.h"

#include <string>

namespace VMConverter {

class HardDiskAWS : public HardDisk {
public:
    PlatformType getType() const override { return AWS; }
    // The image id of the system disk (m_isOsDisk), the volume id of a data disk.
    std::wstring m_awsId;
};

class VM_AWS : public VM {
public:
    PlatformType getType() const override { return AWS; }
    std::wstring m_instanceType;     // the type's name ("t3.medium")
    std::wstring m_subnetId;         // empty: the first available subnet
    std::wstring m_securityGroupId;  // empty: the first group
    std::wstring m_keyPairName;      // empty: the first key pair
};

}  // namespace VMConverter
