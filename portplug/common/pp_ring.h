/*
 * pp_ring.h - what the port plug-ins share inside: the ring of frame records
 * (100 entries, at most 99 stored, indices wrapping at 100, every access under
 * the ring's own lock) and the bounded copy of data bytes.
 *
 * Linked into each plug-in as a static library with hidden symbols.
 */
#ifndef PORTPLUG_PP_RING_H
#define PORTPLUG_PP_RING_H

#include <pthread.h>
#include <stddef.h>

#include <portplug/canport.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PP_RECORD_MAX 20 /* the largest record a ring holds (the VCI message) */

typedef struct pp_ring {
    pthread_mutex_t lock; /* guards everything below */
    unsigned char entries[CANPORT_RING_ENTRIES][PP_RECORD_MAX];
    int writeIndex;
    int readIndex;
} pp_ring;

#define PP_RING_INIT                                                                                                   \
    {                                                                                                                  \
        PTHREAD_MUTEX_INITIALIZER, {{0}}, 0, 0                                                                         \
    }

/* Empties the ring. */
void pp_ring_clear(pp_ring* r);
/* Copies size bytes (at most PP_RECORD_MAX) of rec into the ring: 0, or
   CANPORT_ERR_RING_FULL when 99 records wait. */
int pp_ring_push(pp_ring* r, const void* rec, size_t size);
/* Non-zero when 99 records wait. */
int pp_ring_full(pp_ring* r);
/* Takes the oldest record into out: 0, or CANPORT_ERR_NO_FRAME when empty
   (out untouched). */
int pp_ring_pop(pp_ring* r, void* out, size_t size);

/* The number of data bytes to copy for a length: 0 to 8. */
static inline int pp_data_count(int length)
{
    return length < 0 ? 0 : length > CANPORT_MAX_DATA ? CANPORT_MAX_DATA : length;
}

/* Copies pp_data_count(length) bytes when both pointers are given. */
void pp_copy_data(void* dst, const void* src, int length);

/* Writes the frame's four values to the outputs that are given (a null
   output is skipped) and copies at most 8 data bytes. */
void pp_put_frame(unsigned int* identifier, void* data, int* length, int* type, unsigned int id,
                  const unsigned char* bytes, int len, int frameType);

#ifdef __cplusplus
}
#endif

#endif /* PORTPLUG_PP_RING_H */
