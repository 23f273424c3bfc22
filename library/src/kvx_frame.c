/*
 * Converts a KVX_MSG record to a text frame, "S", two hex digits per byte, "T", and back. Printing
 * stops after the header and the used payload. Parsing keeps its progress in kvx_frame_parser,
 * cleared once before use, so a frame may arrive split over several buffers. The caller then asks
 * kvx_frame_whole whether the decoded bytes cover the record's length.
 */
#include "kvx_frame.h"

#include <string.h>

static const char hex_digits[] = "0123456789abcdef";

size_t kvx_frame_print(const KVX_MSG *rec, char *out)
{
    const unsigned char *bytes = (const unsigned char *)rec;
    size_t count = KVX_MSG_HEADER + (rec->length > KVX_PAYLOAD_SIZE ? KVX_PAYLOAD_SIZE : rec->length);
    size_t o = 0;
    out[o++] = 'S';
    for (size_t i = 0; i < count; ++i) {
        out[o++] = hex_digits[bytes[i] >> 4];
        out[o++] = hex_digits[bytes[i] & 0x0F];
    }
    out[o++] = 'T';
    return o;
}

void kvx_frame_parser_init(kvx_frame_parser *p) { memset(p, 0, sizeof *p); }

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int kvx_frame_parse(kvx_frame_parser *p, const char *buf, size_t n, size_t *pos, KVX_MSG *rec, size_t *decoded)
{
    while (*pos < n) {
        char c = buf[(*pos)++];
        /* An "S" restarts the frame even inside another one, so a lost "T" costs only the frame it
           ended. */
        if (c == 'S') {
            p->inside = 1;
            p->broken = 0;
            p->len = 0;
            continue;
        }
        if (!p->inside)
            continue;
        if (c != 'T') {
            if (p->len < KVX_FRAME_ACC_MAX && digit_value(c) >= 0)
                p->acc[p->len++] = c;
            else
                p->broken = 1;
            continue;
        }
        p->inside = 0;
        if (p->broken)
            continue;
        unsigned char *bytes = (unsigned char *)rec;
        size_t count = (p->len + 1) / 2;
        for (size_t i = 0; i < count; ++i) {
            int hi = digit_value(p->acc[2 * i]);
            /* An odd last digit becomes a high nibble: "S123T" has len 3, count 2 and gives 0x12,
               0x30. */
            int lo = 2 * i + 1 < p->len ? digit_value(p->acc[2 * i + 1]) : 0;
            bytes[i] = (unsigned char)(hi << 4 | lo);
        }
        if (count < KVX_MSG_SIZE)
            bytes[count] = 0;
        if (decoded)
            *decoded = count;
        return 1;
    }
    return 0;
}

int kvx_frame_whole(KVX_MSG *rec, size_t decoded)
{
    if (decoded < KVX_MSG_HEADER)
        return 0;
    size_t received = decoded - KVX_MSG_HEADER;
    /* An impossible length is replaced by the number of payload bytes received. */
    if (rec->length > KVX_PAYLOAD_SIZE)
        rec->length = (unsigned char)(received > KVX_PAYLOAD_SIZE ? KVX_PAYLOAD_SIZE : received);
    return received >= rec->length;
}
