/* The controller setting of the older interface generation: the SJA1000
   timing and filter a client asks for, rewritten into the older layout. */
#include "kvxusb.h"

static int absdiff(int a, int b) { return a > b ? a - b : b - a; }

/* Returns 0 with the record untouched when it is not an SJA1000 initialisation, -1 with it
   untouched when no timing comes close enough, and 0 after rewriting it in place. */
int UsbConvertInit(KVX_MSG *record)
{
    if (record->type != KVX_REQ_CAN_INIT || record->payload[0] != KVX_CONTR_SJA1000)
        return 0;
    const UCHAR *p = record->payload;
    /* Copied first, because the output below overwrites these same payload bytes. */
    UCHAR acc[4] = {p[2], p[3], p[4], p[5]}, mask[4] = {p[6], p[7], p[8], p[9]};
    UCHAR btr0 = p[10], btr1 = p[11];

    int brp = btr0 & 0x3F, tseg1 = btr1 & 0x0F, tseg2 = (btr1 >> 4) & 7;
    /* Each segment field stores one less than its length and the sync quantum adds one, hence the
       3. With btr0 0x00 and btr1 0x1C, tseg1 is 12 and tseg2 is 1, so n0 is 16, the rate 500000
       and the sample point 87 percent. */
    int n0 = tseg1 + tseg2 + 3;
    int rate = 8000000 / (brp + 1) / n0;
    int sample = (tseg1 + 2) * 100 / n0;

    int best_error = 100, found = 0;
    int best_i = 0, best_q = 0, best_a = 0, best_b = 0, best_c = 0;
    for (int i = 0; i <= 4; ++i)
        for (int q = 1; q <= 16; ++q)
            for (int a = 0; a <= 7; ++a)
                for (int b = 0; b <= 7; ++b)
                    for (int c = 0; c <= 7; ++c) {
                        int n = a + b + c + 4;
                        if (n < 8 || n > 25)
                            continue;
                        int quantum = ((16000000 >> i) / 2) / q;
                        int error = absdiff(quantum / n, rate) * 100 / rate;
                        int s = (300 + 100 * a + 100 * b) / n;
                        if (error > 1 || absdiff(s, sample) > 5 || s > 88)
                            continue;
                        /* Only a strictly smaller error replaces the choice, so a tie keeps the
                           first hit. For 500000 and 87 percent that is i 0, q 1, a 4, b 7, c 1:
                           8000000 / 16 is exact and 1400 / 16 gives 87. */
                        if (error < best_error) {
                            best_error = error;
                            best_i = i, best_q = q, best_a = a, best_b = b, best_c = c;
                            found = 1;
                        }
                    }
    if (!found)
        return -1;

    /* The 11-bit identifier sits left-aligned in two bytes: 0x24, 0x60 gives 0x120 + 3 = 0x123. */
    unsigned id = acc[0] * 8u + (acc[1] >> 5), m = mask[0] * 8u + (mask[1] >> 5);
    UCHAR *o = record->payload;
    o[0] = KVX_CONTR_M16C_BASIC;
    o[1] = (UCHAR)((best_q - 1) | ((btr1 >> 7) << 4) | (best_a << 5));
    o[2] = (UCHAR)(best_b | (best_c << 3) | (btr0 & 0xC0));
    o[3] = 0x4C;
    o[4] = 0x00;
    o[5] = (UCHAR)best_i;
    o[6] = (UCHAR)(id & 0xFF);
    o[7] = (UCHAR)(id >> 8);
    for (int k = 0; k < 4; ++k)
        o[8 + k] = acc[k];
    /* A set bit in an SJA1000 mask means "don't care"; the older layout takes the mask inverted. */
    o[12] = (UCHAR) ~(m & 0xFF);
    o[13] = (UCHAR) ~(m >> 8);
    for (int k = 0; k < 4; ++k)
        o[14 + k] = (UCHAR)~mask[k];
    record->length = 18;
    return 0;
}
