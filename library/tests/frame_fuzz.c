/* Fuzz target: gateway text in arbitrary pieces through the frame parser. The
 * first byte chooses where the input is cut. A record is never written past
 * its 75 bytes and ends with its 0 byte when it is shorter; a record taken as
 * whole never announces more than it brought. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kvx_frame.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = (size_t)data[0] % 64 + 1;
    const char *text = (const char *)data + 1;
    size_t n = size - 1;
    kvx_frame_parser p;
    kvx_frame_parser_init(&p);
    struct {
        KVX_MSG rec;
        unsigned char guard[16];
    } out;
    memset(&out, 0xA5, sizeof out);
    for (size_t at = 0; at < n; at += piece) {
        size_t len = n - at < piece ? n - at : piece, pos = 0, decoded = 0;
        while (kvx_frame_parse(&p, text + at, len, &pos, &out.rec, &decoded)) {
            if (decoded > KVX_FRAME_ACC_MAX / 2 ||
                (decoded < KVX_MSG_SIZE && ((unsigned char *)&out.rec)[decoded] != 0))
                abort();
            /* A record taken as whole lies inside what was decoded. */
            if (kvx_frame_whole(&out.rec, decoded) &&
                (out.rec.length > KVX_PAYLOAD_SIZE || KVX_MSG_HEADER + (size_t)out.rec.length > decoded))
                abort();
            char back[KVX_FRAME_TEXT_MAX];
            if (kvx_frame_print(&out.rec, back) > KVX_FRAME_TEXT_MAX)
                abort();
        }
        if (pos != len)
            abort();
    }
    for (size_t i = 0; i < sizeof out.guard; ++i)
        if (out.guard[i] != 0xA5)
            abort();
    return 0;
}
