// The AWS description records: the region as host, the instance as VM with its EBS volumes
// and network interfaces, and the target VM whose disks travel through one S3 bucket.
#pragma once
#include "dux/kit/IVMConverter.h"

#include <string>

namespace VMConverter {

// Its name is the region.
class HostAWS : public Host {
public:
    PlatformType getType() const override { return ConnectAWS::Records(); }
};

// Its name is one network interface id of a listed instance.
class NetworkAWS : public Network {
public:
    PlatformType getType() const override { return ConnectAWS::Records(); }
};

// A listed disk: m_path the volume id, m_fileName the device. A target disk: m_path
// "bucket/key", m_fileName the key.
class HardDiskAWS : public HardDisk {
public:
    PlatformType getType() const override { return ConnectAWS::Records(); }
    std::wstring m_bucketName;
    // The image id of the system disk (m_isOsDisk), the volume id of a data disk, once imported.
    std::wstring m_importedId;
};

class VM_AWS : public VM {
public:
    PlatformType getType() const override { return ConnectAWS::Records(); }
    std::wstring m_instanceType; // the type's name ("t3.medium")
    std::wstring m_subnet; // empty: the first available subnet
    std::wstring m_securityGroup; // empty: the first group
    std::wstring m_keyPair; // empty: the first key pair
};

} // namespace VMConverter
