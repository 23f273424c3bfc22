/*
 * Queues fixed-size records in a circular array and hands them back oldest first, and copies frame
 * bytes within the eight-byte limit. Push writes at writeIndex and pop reads at readIndex, each
 * under the ring's lock. Equal indices mean empty, so one entry stays unused to tell a full ring
 * from an empty one.
 */
#include "pp_ring.h"

#include <string.h>

static int next_index(int i) { return i + 1 == CANPORT_RING_ENTRIES ? 0 : i + 1; }

void pp_ring_clear(pp_ring* r)
{
    pthread_mutex_lock(&r->lock);
    r->writeIndex = r->readIndex = 0;
    pthread_mutex_unlock(&r->lock);
}

int pp_ring_push(pp_ring* r, const void* rec, size_t size)
{
    if (size > PP_RECORD_MAX)
        size = PP_RECORD_MAX;
    pthread_mutex_lock(&r->lock);
    int next = next_index(r->writeIndex);
    /* With writeIndex 99, next wraps to 0; if readIndex is 0 the ring is full, and the new record
       is refused rather than overwriting the oldest. */
    if (next == r->readIndex) {
        pthread_mutex_unlock(&r->lock);
        return CANPORT_ERR_RING_FULL;
    }
    memcpy(r->entries[r->writeIndex], rec, size);
    r->writeIndex = next;
    pthread_mutex_unlock(&r->lock);
    return CANPORT_OK;
}

int pp_ring_full(pp_ring* r)
{
    pthread_mutex_lock(&r->lock);
    /* The answer can be outdated once the lock is released, so push tests again itself. */
    int full = next_index(r->writeIndex) == r->readIndex;
    pthread_mutex_unlock(&r->lock);
    return full;
}

int pp_ring_pop(pp_ring* r, void* out, size_t size)
{
    if (size > PP_RECORD_MAX)
        size = PP_RECORD_MAX;
    pthread_mutex_lock(&r->lock);
    if (r->readIndex == r->writeIndex) {
        pthread_mutex_unlock(&r->lock);
        return CANPORT_ERR_NO_FRAME;
    }
    memcpy(out, r->entries[r->readIndex], size);
    r->readIndex = next_index(r->readIndex);
    pthread_mutex_unlock(&r->lock);
    return CANPORT_OK;
}

void pp_copy_data(void* dst, const void* src, int length)
{
    int n = pp_data_count(length);
    if (dst && src && n > 0)
        memcpy(dst, src, (size_t)n);
}

void pp_put_frame(unsigned int* identifier, void* data, int* length, int* type, unsigned int id,
                  const unsigned char* bytes, int len, int frameType)
{
    if (identifier)
        *identifier = id;
    if (length)
        *length = len;
    if (type)
        *type = frameType;
    /* A remote frame carries no data, so the caller's buffer stays untouched although its length
       is reported. */
    if (!(frameType & CANPORT_TYPE_REMOTE))
        pp_copy_data(data, bytes, len);
}
