/* The functions on an open channel: commands, frame sends, reading with the
 * handler lists, and the waits. */
#include <string.h>

#include "kvx_internal.h"

/* Turns calls on an open channel into 75-byte request records and reads records back, through the
   write and read operations of the channel's back end. Reads land in one result record per
   channel, shared by KVX_Handle, KVX_WaitForMType, KVX_GetCANState and KVX_GetInfo, so each read
   overwrites what the one before returned. Registered handlers run inside KVX_Handle once the
   channel's use has been released. KVX_WaitForEvent only reports which event came; fetching the
   record is left to a following KVX_Handle. */
#define KVX_POLL_MS 5000

/* One registration. The add functions set at most one of the two pointers and leave the other
   null, which is how KVX_Handle knows which signature to call; user matters only to the extended
   form. */
typedef struct handler_entry {
    KVX_HANDLER plain;
    KVX_HANDLER_EX extended;
    int user;
} handler_entry;

/* Entries 0 to count - 1 are in use, in order of registration, with the newest last. */
static struct {
    handler_entry entries[KVX_MAX_HANDLERS];
    int count;
} handlers[KVX_MAX_CHANNELS];

/* The result record of each channel, followed by a 0 byte so that an
 * information text without its terminator still ends inside our storage. */
static struct {
    /* The packed record has no padding after its payload, so the end byte directly follows
       payload[63]. */
    KVX_MSG rec;
    unsigned char end;
} results[KVX_MAX_CHANNELS];

/* Every call on a channel holds its use (kvx_enter) from its check to its
 * last touch of the slot, so that a close in another thread waits for it and
 * a call after the close has begun gets the closed channel's code. */

/* The request on a channel whose use the caller holds. */
static int write_request(int h, unsigned char type, unsigned char length, unsigned char aux, const void *payload,
                         size_t payload_size)
{
    KVX_MSG req;
    /* Clears the time stamps and the unused payload, so a short request carries zeros and not old
       stack bytes. */
    memset(&req, 0, sizeof req);
    req.type = type;
    req.length = length;
    req.aux = aux;
    /* payload_size is what gets copied and must not exceed 64; length is what the record declares,
       and the two may differ. The test also keeps a null payload away from memcpy. */
    if (payload_size)
        memcpy(req.payload, payload, payload_size);
    return kvx_local[h].ops->write(h, &req);
}

static int send_request(int h, unsigned char type, unsigned char length, unsigned char aux, const void *payload,
                        size_t payload_size)
{
    /* Taking the use comes first because it also checks h, which write_request then uses as an
       index unchecked. */
    if (!kvx_enter(h))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc = write_request(h, type, length, aux, payload, payload_size);
    kvx_leave(h);
    return rc;
}

static int send_frame(int h, unsigned char type, unsigned char aux, const KVX_CAN_MSG *frame, unsigned max_id,
                      int remote)
{
    if (!kvx_enter(h))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc;
    /* The tests run in this order, so a frame with both a wrong id and a wrong length reports the
       id. */
    if (!frame)
        rc = KVX_ERR_WRONG_PARAMETERS;
    else if (frame->id > max_id)
        rc = KVX_ERR_CAN_WRONG_ID;
    else if (frame->length > 8)
        rc = KVX_ERR_CAN_WRONG_LENGTH;
    else
        rc = write_request(h, type, (unsigned char)(remote ? 5 : 5 + frame->length), aux, frame, sizeof *frame);
    kvx_leave(h);
    return rc;
}

int KVX_SendMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return send_frame(h, KVX_REQ_SEND_MSG, aux, frame, 0x7FF, 0);
}

int KVX_SendXMsg(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return send_frame(h, KVX_REQ_SEND_XMSG, aux, frame, 0x1FFFFFFF, 0);
}

int KVX_SendRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return send_frame(h, KVX_REQ_SEND_RTR, aux, frame, 0x7FF, 1);
}

int KVX_SendXRTR(int h, unsigned char aux, const KVX_CAN_MSG *frame)
{
    return send_frame(h, KVX_REQ_SEND_XRTR, aux, frame, 0x1FFFFFFF, 1);
}

int KVX_CANInit(int h, unsigned char aux)
{
    kvx_shared_slot *s = kvx_enter(h);
    if (!s)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    /* Sends the block in the shared slot as it stands at this moment, so changes to it take effect
       with the next initialisation. */
    int rc = write_request(h, KVX_REQ_CAN_INIT, KVX_INIT_PARAMS_SIZE, aux, &s->init, sizeof s->init);
    kvx_leave(h);
    return rc;
}

int KVX_CANExit(int h, int unused)
{
    (void)unused;
    return send_request(h, KVX_REQ_CAN_EXIT, 0, 0, NULL, 0);
}

int KVX_Control(int h, int code)
{
    /* Low byte first: 0x1234 is sent as 0x34, 0x12. Bits above the low 16 are dropped. */
    unsigned char bytes[2] = {(unsigned char)(code & 0xFF), (unsigned char)((code >> 8) & 0xFF)};
    return send_request(h, KVX_REQ_CONTROL, 2, 0, bytes, sizeof bytes);
}

int KVX_RequestCANParams(int h, int unused)
{
    (void)unused;
    return send_request(h, KVX_REQ_CAN_PARAMS, 0, 0, NULL, 0);
}

int KVX_RequestCANState(int h, unsigned char aux) { return send_request(h, KVX_REQ_CAN_STATE, 0, aux, NULL, 0); }

int KVX_ClearMSGQueue(int h) { return send_request(h, KVX_REQ_CLEAR_MSG_QUEUE, 0, 0, NULL, 0); }

int KVX_ClearCMDQueue(int h, int unused)
{
    (void)unused;
    return send_request(h, KVX_REQ_CLEAR_CMD_QUEUE, 0, 0, NULL, 0);
}

/* The back end's write result is the answer here, passed through unchanged. */
int KVX_GetMSGQueueCnt(int h) { return send_request(h, KVX_REQ_MSG_QUEUE_CNT, 0, 0, NULL, 0); }

static int put_block(int h, unsigned char type, const unsigned char *data, unsigned char n)
{
    if (!kvx_enter(h))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc;
    /* The limit of 47 is tighter than the 64-byte payload, so the copy in write_request cannot
       overrun. A null pointer is accepted with n equal to 0. */
    if (n > KVX_MAX_USER_BYTES)
        rc = KVX_ERR_IO_TRANSFER;
    else if (n && !data)
        rc = KVX_ERR_WRONG_PARAMETERS;
    else
        rc = write_request(h, type, n, 0, data, n);
    kvx_leave(h);
    return rc;
}

int KVX_PutUser(int h, const unsigned char *data, unsigned char n) { return put_block(h, KVX_REQ_PUT_USER, data, n); }

int KVX_PutFirmware(int h, const unsigned char *data, unsigned char n)
{
    return put_block(h, KVX_REQ_PUT_FIRMWARE, data, n);
}

static int known_source(unsigned char source)
{
    return source >= KVX_INFO_SRC_INTERFACE && source <= KVX_INFO_SRC_LIBRARY;
}

static int known_kind(unsigned char kind) { return kind == KVX_INFO_VERSION || kind == KVX_INFO_SERIAL; }

int KVX_RequestInfo(int h, int unused, unsigned char source, unsigned char kind)
{
    (void)unused;
    if (!kvx_enter(h))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc;
    unsigned char bytes[2] = {source, kind};
    /* Refused only if source and kind are both unknown, or if the source is the library, which
       KVX_GetInfo answers itself. Source 1 with kind 9 is therefore sent on. */
    if ((!known_source(source) && !known_kind(kind)) || source == KVX_INFO_SRC_LIBRARY)
        rc = KVX_ERR_SERVICE_NOT_SUPPORTED;
    else
        rc = write_request(h, KVX_REQ_INFO, 2, 0, bytes, sizeof bytes);
    kvx_leave(h);
    return rc;
}

/* ------------------------------------------------------------------ reading */

KVX_MSG *KVX_Handle(int h)
{
    if (!kvx_enter(h))
        return NULL;
    KVX_MSG *rec = &results[h].rec;
    int rc = kvx_local[h].ops->read(h, rec);
    /* The handlers may close the channel: nothing of the slot is used after them. */
    kvx_leave(h);
    /* A vanished interface is reported as a record of type 24, so that callers can tell it from
       null, which means nothing was read. This record does not go to the handlers. */
    if (rc == KVX_ERR_NO_INTERFACE_PRESENT) {
        rec->type = KVX_MT_REMOVED;
        rec->length = 0;
        return rec;
    }
    if (rc != 0)
        return NULL;
    /* Newest first; an entry removed by a handler meanwhile is not called. */
    for (int i = handlers[h].count - 1; i >= 0; --i) {
        /* Handlers may shrink the list during the loop. With A, B and C registered, if C removes A
           and itself, one entry is left: index 1 is skipped and B is called at index 0. */
        if (i >= handlers[h].count)
            continue;
        /* A copy, because a handler that removes entries moves the array under a pointer. */
        handler_entry e = handlers[h].entries[i];
        if (e.plain)
            e.plain(h, rec);
        else if (e.extended)
            e.extended(h, rec, e.user);
    }
    return rec;
}

static int add_entry(int h, KVX_HANDLER plain, KVX_HANDLER_EX extended, int user)
{
    /* A full list of 20 gives -1, the same number that the remove functions use for an entry not
       found. */
    if (handlers[h].count >= KVX_MAX_HANDLERS)
        return KVX_ERR_NO_FREE_CHANNEL;
    handler_entry *e = &handlers[h].entries[handlers[h].count++];
    e->plain = plain;
    e->extended = extended;
    e->user = user;
    return 0;
}

static int remove_entry(int h, KVX_HANDLER plain, KVX_HANDLER_EX extended)
{
    /* Searches from the newest and removes one entry per call, so a handler added twice needs two
       removals. */
    for (int i = handlers[h].count - 1; i >= 0; --i) {
        handler_entry *e = &handlers[h].entries[i];
        /* The null tests matter: without them a null plain pointer would match any extended entry,
           whose plain field is null. */
        if ((plain && e->plain == plain) || (extended && e->extended == extended)) {
            /* Closes the gap and keeps the order. With 5 entries and a match at index 2, the last
               2 move down. */
            memmove(e, e + 1, (size_t)(handlers[h].count - i - 1) * sizeof *e);
            --handlers[h].count;
            return 0;
        }
    }
    return -1;
}

int KVX_AddHandler(int h, KVX_HANDLER handler)
{
    if (!kvx_enter(h))
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc = add_entry(h, handler, NULL, 0);
    kvx_leave(h);
    return rc;
}

int KVX_RemoveHandler(int h, KVX_HANDLER handler)
{
    /* Only the range is checked, so a handler can also be removed after its channel was closed. */
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    return handler ? remove_entry(h, handler, NULL) : -1;
}

int KVX_AddHandlerEx(int h, KVX_HANDLER_EX handler, int user)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    return add_entry(h, NULL, handler, user);
}

int KVX_RemoveHandlerEx(int h, KVX_HANDLER_EX handler)
{
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    return handler ? remove_entry(h, NULL, handler) : -1;
}

/* Whether h is open and not closing, asked as a call asks it. */
static int still_open(int h)
{
    /* Enters and leaves at once, so the answer can be out of date as soon as it is returned. It
       serves to end polling loops, not to protect a later access. */
    if (!kvx_enter(h))
        return 0;
    kvx_leave(h);
    return 1;
}

KVX_MSG *KVX_WaitForMType(int h, int type)
{
    DWORD start = GetTickCount();
    for (;;) {
        /* Records of other types met on the way are consumed: the handlers see them, but the
           caller does not get them back. */
        KVX_MSG *rec = KVX_Handle(h);
        if (rec && rec->type == type)
            return rec;
        if (!rec && !still_open(h))
            return NULL; /* closed meanwhile */
        /* Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100
           is 512 ms. The test follows the read, so at least one read is tried. */
        if (GetTickCount() - start >= KVX_POLL_MS)
            return NULL;
    }
}

int KVX_GetCANState(int h)
{
    /* Any failure of the request, a closed channel included, comes back as -33. */
    if (KVX_RequestCANState(h, 0) != 0)
        return KVX_ERR_TRANSMISSION_TIMEOUT;
    KVX_MSG *rec = KVX_WaitForMType(h, KVX_MT_CAN_STATE);
    return rec ? rec->payload[0] : KVX_ERR_TRANSMISSION_TIMEOUT;
}

const char *KVX_GetInfo(int h, unsigned char source, unsigned char kind)
{
    /* Every outcome is a text, never null, so callers must compare strings to detect a failure. */
    if (!known_source(source) && !known_kind(kind))
        return "Unknown source or type";
    /* Answered before h is looked at, so the library's version is available without an open
       channel. */
    if (source == KVX_INFO_SRC_LIBRARY)
        return kind == KVX_INFO_VERSION ? KVX_LIB_VERSION : "NOT_APPLICABLE";
    if (h < 0 || h >= KVX_MAX_CHANNELS)
        return "NOT_APPLICABLE";
    if (!still_open(h))
        return "!! KVX_GetInfo: CHANNEL NOT_ACTIVE !!";
    if (KVX_RequestInfo(h, 0, source, kind) != 0)
        return "TIMEOUT";
    DWORD start = GetTickCount();
    for (;;) {
        KVX_MSG *rec = KVX_Handle(h);
        /* The answer repeats source and kind in bytes 0 and 1; a 0 in byte 0 is accepted for any
           request. The text starts at byte 2 and points into the channel's result record, so the
           next read overwrites it. */
        if (rec && rec->type == KVX_MT_INFO && (rec->payload[0] == source || rec->payload[0] == 0) &&
            (rec->payload[1] == kind || rec->payload[0] == 0))
            return (const char *)rec->payload + 2;
        if (!rec && !still_open(h))
            return "!! KVX_GetInfo: CHANNEL NOT_ACTIVE !!";
        if (GetTickCount() - start >= KVX_POLL_MS)
            return "TIMEOUT";
    }
}

/* ------------------------------------------------------------------ waiting */

static DWORD elapsed_since(DWORD start) { return GetTickCount() - start; }

/* The longest piece of a wait between two looks at a close of the channel. */
#define KVX_WAIT_SLICE_MS 20

/* The caller holds the channel's use throughout, and a close waits for that use. Long waits are
   therefore cut into pieces of at most 20 ms, with a look at kvx_closing between them. Returns 1
   for receive, 2 for send and 0 for a timeout on the event path. */
static int wait_entered(int h, kvx_shared_slot *s, int milliseconds, unsigned char mode)
{
    DWORD limit = (DWORD)milliseconds, start = GetTickCount();
    if (s->kind == KVX_KIND_GATEWAY) {
        /* 0 waits without end here. */
        for (;;) {
            /* With a limit of 50 ms and 35 ms gone, 15 ms are left and form the last piece. */
            DWORD left = milliseconds == 0 ? KVX_WAIT_SLICE_MS
                                           : limit - (elapsed_since(start) < limit ? elapsed_since(start) : limit);
            if (left == 0)
                return 0;
            int r = kvx_gateway_wait(h, (int)(left < KVX_WAIT_SLICE_MS ? left : KVX_WAIT_SLICE_MS), mode);
            if (r != 0)
                return r;
            if (kvx_closing(h))
                return KVX_ERR_CHANNEL_NOT_ACTIVE;
        }
    }
    kvx_local_slot *l = &kvx_local[h];
    /* Both events must exist, even if the mode asks for only one of them. */
    if (!l->rx_event || !l->tx_event)
        return KVX_ERR_SERVICE_NOT_SUPPORTED;
    unsigned char arm = mode;
    /* Declares 6 bytes but fills only the first with the mode; the other 5 are zero. It precedes
       the mode check, so a failed write is reported before a wrong mode. */
    int rc = write_request(h, KVX_REQ_WAIT_ARM, 6, 0, &arm, 1);
    if (rc < 0)
        return rc;
    if (mode < 1 || mode > 3)
        return KVX_ERR_WRONG_PARAMETERS;

    HANDLE events[2];
    DWORD count = 0;
    /* Maps the position in events to the result. Mode 3 gives 1 and 2; mode 2 alone puts the send
       event at position 0, which must still return 2. */
    int results_of[2];
    if (mode & KVX_WAIT_RECEIVE) {
        events[count] = l->rx_event;
        results_of[count++] = 1;
    }
    if (mode & KVX_WAIT_SEND) {
        events[count] = l->tx_event;
        results_of[count++] = 2;
    }
    for (;;) {
        /* INFINITE is kept as it is, since subtracting elapsed time would turn it into a finite
           wait. A negative argument of -1 converts to INFINITE. */
        DWORD left =
            limit == INFINITE ? INFINITE : limit - (elapsed_since(start) < limit ? elapsed_since(start) : limit);
        DWORD slice = left < KVX_WAIT_SLICE_MS ? left : KVX_WAIT_SLICE_MS;
        /* The simulated bus produces its frames when they are read; a wait for
         * receiving ends when the next one is due. */
        int simulated = s->kind == KVX_KIND_VIRTUAL && (mode & KVX_WAIT_RECEIVE);
        if (simulated) {
            DWORD due = kvx_virtual_due_in(h);
            if (due < slice)
                slice = due;
        }
        /* If both events are set, WaitForMultipleObjects reports the lower index, so receive wins
           over send. */
        DWORD r =
            count == 1 ? WaitForSingleObject(events[0], slice) : WaitForMultipleObjects(count, events, FALSE, slice);
        if (r < WAIT_OBJECT_0 + count) {
            /* Clears the event so that the next wait needs a new signal. */
            ResetEvent(events[r - WAIT_OBJECT_0]);
            return results_of[r - WAIT_OBJECT_0];
        }
        /* A failed wait ends with 0, just like a timeout. */
        if (r != WAIT_TIMEOUT)
            return 0;
        /* A due frame counts as received although no event was set; the following read produces
           it. */
        if (simulated && kvx_virtual_due_in(h) == 0)
            return 1;
        /* The piece just waited was all that was left. With 0 ms both are 0, which makes the call
           a single poll. */
        if (slice == left)
            return 0;
        if (kvx_closing(h))
            return KVX_ERR_CHANNEL_NOT_ACTIVE;
    }
}

int KVX_WaitForEvent(int h, int milliseconds, unsigned char mode)
{
    kvx_shared_slot *s = kvx_enter(h);
    if (!s)
        return KVX_ERR_CHANNEL_NOT_ACTIVE;
    int rc = wait_entered(h, s, milliseconds, mode);
    kvx_leave(h);
    return rc;
}
