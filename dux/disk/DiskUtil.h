// Small building blocks of the image formats, one header per concern; the
// library includes the ones it uses, and this header gives all of them (the
// test support headers take it).
#pragma once

#include "dux/disk/ByteOrder.h"
#include "dux/disk/Crc32c.h"
#include "dux/disk/DiskFile.h"
#include "dux/disk/Guid.h"
#include "dux/disk/PathNames.h"
#include "dux/disk/TextCodec.h"

// Its users have long had the memory functions from here.
#include <cstring>
