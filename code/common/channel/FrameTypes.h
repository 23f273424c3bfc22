#pragma once
// The four message types that carry a CAN frame (a KVX_CAN_MSG payload).

#include <cstdint>

#include "kvxwin.h"

namespace tarnix::channel {

inline bool isCanFrame(uint8_t type)
{
    return type == KVX_MT_STD_DATA || type == KVX_MT_STD_RTR || type == KVX_MT_EXT_DATA || type == KVX_MT_EXT_RTR;
}

inline bool isExtendedFrame(uint8_t type) { return type == KVX_MT_EXT_DATA || type == KVX_MT_EXT_RTR; }

inline bool isRemoteFrame(uint8_t type) { return type == KVX_MT_STD_RTR || type == KVX_MT_EXT_RTR; }

// 1 standard data, 8 standard remote, 16 extended data, 17 extended remote.
inline uint8_t canFrameType(bool extended, bool remote)
{
    if (extended)
        return remote ? KVX_MT_EXT_RTR : KVX_MT_EXT_DATA;
    return remote ? KVX_MT_STD_RTR : KVX_MT_STD_DATA;
}

} // namespace tarnix::channel
