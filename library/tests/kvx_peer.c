/* kvx_peer: a program that drives kvxwin from commands on its standard input,
 * one answer line per command; the multi-process tests run two of them.
 *
 *   init | initother | open SECTION | close H
 *   send std|ext|rtr|xrtr H ID DLC [BYTE...]   (numbers in hex)
 *   recv H MS      the next frame: "frame TYPE ID DLC BYTES" / "removed" / "none"
 *   handle H       "null" or "rec TYPE LENGTH"
 *   info H SOURCE KIND
 *   exit
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <windows.h>

#include "kvxwin.h"

/* Remote frames show their length but no bytes, as in "frame 8 456 4". The limit of 8 keeps the
   loop inside msg even if a record gives a larger length. */
static void answer_frame(const KVX_MSG *m)
{
    KVX_CAN_MSG f;
    memcpy(&f, m->payload, sizeof f);
    printf("frame %u %x %u", m->type, f.id, f.length);
    if (m->type == KVX_MT_STD_DATA || m->type == KVX_MT_EXT_DATA)
        for (unsigned i = 0; i < f.length && i < 8; ++i)
            printf(" %02x", f.msg[i]);
    printf("\n");
}

/* Passes over records that are neither frames nor the removed notice. Records already waiting are
   read before each wait, and with ms at 0 the channel is still looked at once. The time is checked
   between waits of up to 50 ms, so the answer can come that much late. */
static void receive(int h, int ms)
{
    /* The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. */
    DWORD start = GetTickCount();
    do {
        KVX_MSG *m;
        while ((m = KVX_Handle(h)) != NULL) {
            if (m->type == KVX_MT_REMOVED) {
                printf("removed\n");
                return;
            }
            if (m->type == KVX_MT_STD_DATA || m->type == KVX_MT_EXT_DATA || m->type == KVX_MT_STD_RTR ||
                m->type == KVX_MT_EXT_RTR) {
                answer_frame(m);
                return;
            }
        }
        KVX_WaitForEvent(h, 50, KVX_WAIT_RECEIVE);
    } while ((int)(GetTickCount() - start) < ms);
    printf("none\n");
}

int main(void)
{
    char line[512];
    /* Standard output is a pipe under the tests and would be buffered in blocks; the caller would
       then wait for an answer still held in this process. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", arg[256] = "";
        int h = -1;
        /* A blank line is passed over without an answer. */
        if (sscanf(line, "%31s", cmd) != 1)
            continue;
        if (!strcmp(cmd, "exit"))
            break;
        if (!strcmp(cmd, "init")) {
            printf("%d\n", KVX_InitLibrary((int)getpid()));
        } else if (!strcmp(cmd, "initother")) {
            /* A process id that is not this program's own, to see it refused. */
            printf("%d\n", KVX_InitLibrary((int)getpid() + 1));
        } else if (!strcmp(cmd, "open") && sscanf(line, "%*s %255s", arg) == 1) {
            printf("%d\n", KVX_OpenChannel(arg));
        } else if (!strcmp(cmd, "close") && sscanf(line, "%*s %d", &h) == 1) {
            printf("%d\n", KVX_CloseChannel(h));
        } else if (!strcmp(cmd, "send")) {
            char kind[8];
            unsigned id, dlc, b[8] = {0};
            /* Four conversions (kind, handle, identifier, length) are the least; up to eight data
               bytes may follow, and missing ones stay zero. The length is not checked here, so
               "100 9" reaches the library and its error code becomes the answer. */
            int n = sscanf(line, "%*s %7s %d %x %x %x %x %x %x %x %x %x %x", kind, &h, &id, &dlc, &b[0], &b[1], &b[2],
                           &b[3], &b[4], &b[5], &b[6], &b[7]);
            if (n < 4) {
                printf("?\n");
                continue;
            }
            KVX_CAN_MSG f;
            memset(&f, 0, sizeof f);
            f.id = id;
            f.length = (unsigned char)dlc;
            for (int i = 0; i < 8; ++i)
                f.msg[i] = (unsigned char)b[i];
            /* A kind other than ext, rtr or xrtr goes out as a standard frame. */
            int rc = !strcmp(kind, "ext")    ? KVX_SendXMsg(h, 0, &f)
                     : !strcmp(kind, "rtr")  ? KVX_SendRTR(h, 0, &f)
                     : !strcmp(kind, "xrtr") ? KVX_SendXRTR(h, 0, &f)
                                             : KVX_SendMsg(h, 0, &f);
            printf("%d\n", rc);
        } else if (!strcmp(cmd, "recv")) {
            int ms = 0;
            if (sscanf(line, "%*s %d %d", &h, &ms) == 2)
                receive(h, ms);
            else
                printf("?\n");
        } else if (!strcmp(cmd, "handle") && sscanf(line, "%*s %d", &h) == 1) {
            /* Unlike recv, this takes one record of whatever type and does not wait. */
            KVX_MSG *m = KVX_Handle(h);
            if (m)
                printf("rec %u %u\n", m->type, m->length);
            else
                printf("null\n");
        } else if (!strcmp(cmd, "info")) {
            unsigned source, kind;
            if (sscanf(line, "%*s %d %u %u", &h, &source, &kind) == 3)
                printf("%s\n", KVX_GetInfo(h, (unsigned char)source, (unsigned char)kind));
            else
                printf("?\n");
        } else {
            /* Known commands with missing arguments also end here when their sscanf is part of the
               condition, for example open without a section. */
            printf("?\n");
        }
    }
    return 0;
}
