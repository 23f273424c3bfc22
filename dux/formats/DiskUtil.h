// Small building blocks of the image formats, one header per concern; the
// library includes the ones it uses, and this header gives all of them (the
// test support headers take it).
#pragma once

#include "dux/formats/DiskFile.h"
#include "dux/formats/Guid.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"
#include "support/ByteOrder.h"
#include "support/Crc.h"

// Its users have long had the memory functions from here.
#include <cstring>
