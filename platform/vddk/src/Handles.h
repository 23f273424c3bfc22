// The library's handle objects, shared by its two interfaces.
#pragma once

#include "vddk/VmdkDisk.h"

#include <memory>
#include <string>

struct VixDiskLibConnectParam_ {
    bool remote = false;
    std::string serverFolder; // remote: the server's folder of datastores
};

struct VixDiskLibHandle_ {
    std::unique_ptr<vddk::Disk> disk;
    bool remote = false; // opened on a server connection
};
