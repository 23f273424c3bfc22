/* The two event handles of a hand-over record (type 103): two 64-bit
   handles when its length is 21, else two 32-bit handles widened without
   sign. The first is the receive event, the second the send event. */
#ifndef KVX_EVENTS_H
#define KVX_EVENTS_H

#include <string.h>

#include "kvxwin.h"

static inline void KvxHandedOverEvents(const KVX_MSG *record, unsigned long long handles[2])
{
    if (record->length == 21) {
        memcpy(handles, record->payload, 2 * sizeof handles[0]);
    } else {
        unsigned int h[2];
        memcpy(h, record->payload, sizeof h);
        handles[0] = h[0];
        handles[1] = h[1];
    }
}

#endif
