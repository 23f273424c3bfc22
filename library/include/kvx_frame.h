/*
 * The text framing of the Ethernet gateway: every record travels as "S", two
 * hexadecimal digits per byte of its first 11 + length bytes, "T". One printer
 * and one incremental parser, shared by the gateway back end and the simulated
 * bus.
 */
#ifndef KVX_FRAME_H
#define KVX_FRAME_H

#include <stddef.h>

#include "kvxwin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text the printer writes: S, 2 x 75 digits, T. */
#define KVX_FRAME_TEXT_MAX (2 + 2 * KVX_MSG_SIZE)
/* Longest frame body the parser keeps: a whole record (75 bytes); longer frames are dropped. */
#define KVX_FRAME_ACC_MAX (2 * KVX_MSG_SIZE)

/* Writes the frame of rec into out (at least KVX_FRAME_TEXT_MAX bytes, no
 * terminator) with lower-case digits; returns the count, 24 + 2 * length. A
 * length above 64 is written as 64 payload bytes. */
size_t kvx_frame_print(const KVX_MSG *rec, char *out);

typedef struct kvx_frame_parser {
    int inside; /* 0 looking for S, 1 inside a frame */
    int broken; /* the current frame holds a character that is no digit, or is too long */
    size_t len; /* characters in acc */
    char acc[KVX_FRAME_ACC_MAX];
} kvx_frame_parser;

void kvx_frame_parser_init(kvx_frame_parser *p);

/*
 * Parses buf[*pos .. n) until a whole frame has been read. Returns 1 with the
 * frame's bytes decoded into the front of rec (followed by one 0 byte; the rest
 * of rec keeps what it held) and *pos just past the T; returns 0 when the bytes
 * ran out first (*pos == n), the parser keeping a frame begun for the next call.
 * Characters outside a frame are skipped; either case of digit is accepted; an
 * S inside a frame starts the frame again. A frame with a character that is no
 * hexadecimal digit, or with more than KVX_FRAME_ACC_MAX characters, is dropped.
 * *decoded receives the number of bytes decoded when not null.
 */
int kvx_frame_parse(kvx_frame_parser *p, const char *buf, size_t n, size_t *pos, KVX_MSG *rec, size_t *decoded);

/*
 * Whether a parsed frame of decoded bytes is a whole record: its header and the
 * `length` payload bytes it announces. A `length` above the 64-byte payload is
 * set to the payload bytes received. Returns 0 for a frame cut short (the
 * record would carry bytes of an older one), 1 otherwise.
 */
int kvx_frame_whole(KVX_MSG *rec, size_t decoded);

#ifdef __cplusplus
}
#endif

#endif
