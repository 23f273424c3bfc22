/* The Ethernet gateway back end ("SKORNET"): one TCP connection per channel,
 * every record as one "S" + hex + "T" frame. Reads parse in the calling thread. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kvx_internal.h"

#define SEND_ATTEMPTS 3
/* A connection attempt ends like the platform's own: after about 21 s. */
#define CONNECT_LIMIT_MS 21000

static kvx_shared_slot *slot_of(int slot) { return &kvx_area()->slots[slot]; }

/* Returns 0 only once all n bytes are handed to the socket. A partial send continues from done at
   the next attempt; an interrupted send uses up an attempt as well. */
static int send_text(int fd, const char *text, size_t n)
{
    size_t done = 0;
    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
        ssize_t sent = send(fd, text + done, n - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return KVX_ERR_NO_INTERFACE_PRESENT; /* a full send buffer included */
        done += (size_t)sent;
        if (done == n)
            return 0;
        sched_yield();
    }
    return KVX_ERR_CAN_NO_TRANSMIT_BUF;
}

static int gateway_write(int slot, const KVX_MSG *req)
{
    char text[KVX_FRAME_TEXT_MAX];
    size_t n = kvx_frame_print(req, text);
    return send_text(kvx_local[slot].socket_fd, text, n);
}

/* A receive error that means the connection is gone, not that nothing came. */
static int connection_lost(int err)
{
    return err == ECONNRESET || err == ECONNABORTED || err == ENOTCONN || err == ETIMEDOUT || err == EPIPE ||
           err == EBADF;
}

static int gateway_read(int slot, KVX_MSG *rec)
{
    kvx_local_slot *l = &kvx_local[slot];
    kvx_gateway_rx *rx = &l->rx;
    /* The socket is read only when the buffer has no more to give. One recv may bring several
       frames, and each call hands out one of them. */
    if (rx->refill) {
        rx->count = rx->pos = 0;
        ssize_t got = recv(l->socket_fd, rx->buf, sizeof rx->buf, 0);
        /* The socket is non-blocking, so an empty one also ends here with a negative result: that
           is 1, nothing to read, while a lost connection gives an error code. */
        if (got < 0)
            return connection_lost(errno) ? KVX_ERR_NO_INTERFACE_PRESENT : 1;
        /* Zero bytes from recv on a TCP socket means that the peer has closed its side. */
        if (got == 0)
            return KVX_ERR_NO_INTERFACE_PRESENT;
        rx->count = (size_t)got;
    }
    size_t decoded = 0;
    while (kvx_frame_parse(&rx->parser, rx->buf, rx->count, &rx->pos, rec, &decoded)) {
        /* A frame cut short is dropped: its record would carry an older one's bytes. */
        if (!kvx_frame_whole(rec, decoded))
            continue;
        /* With bytes left over, pos stays where the next frame may begin and the next call parses
           on without touching the socket. */
        rx->refill = rx->pos >= rx->count;
        return 0;
    }
    /* The buffer is used up, but a frame begun in it stays in rx->parser and is completed by the
       bytes of a later recv. */
    rx->refill = 1;
    return 1;
}

static int gateway_open_init(int slot)
{
    (void)slot;
    return 0;
}

static int gateway_close(int slot)
{
    kvx_shared_slot *s = slot_of(slot);
    kvx_local_slot *l = &kvx_local[slot];
    unsigned char *init = (unsigned char *)&s->init;
    if (s->init.contr_type == KVX_CONTR_PCA82C200)
        init[5] = 0;
    else if (s->init.contr_type == KVX_CONTR_SJA1000)
        s->init.outp_contr = 0;
    /* The last request sends the slot's init parameters, as adjusted above, while the socket is
       still open. Its result is not used, so closing succeeds on a dead connection too. */
    KVX_MSG req;
    memset(&req, 0, sizeof req);
    req.type = KVX_REQ_CAN_INIT;
    req.length = KVX_INIT_PARAMS_SIZE;
    memcpy(req.payload, &s->init, sizeof s->init);
    gateway_write(slot, &req);
    close(l->socket_fd);
    l->socket_fd = -1;
    return 0;
}

static const kvx_ops gateway_ops = {gateway_write, gateway_read, gateway_open_init, gateway_close};

/* Needs fd in non-blocking mode: connect then returns at once with EINPROGRESS and poll sets the
   time limit. Returns 0 when connected, -1 on failure or timeout; fd stays the caller's to close. */
static int connect_limited(int fd, const struct sockaddr_in *addr)
{
    if (connect(fd, (const struct sockaddr *)addr, sizeof *addr) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return -1;
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    do
        r = poll(&p, 1, CONNECT_LIMIT_MS);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return -1;
    /* A failed attempt makes the socket writable too, so only SO_ERROR tells whether the
       connection stands. */
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return 0;
}

/* Expects s->ini_path to be filled in. The slot's local side is set only after the connection
   stands; each failure after the socket exists closes it and clears s->be. */
int kvx_gateway_open(const char *section, int slot)
{
    kvx_shared_slot *s = slot_of(slot);
    kvx_local_slot *l = &kvx_local[slot];
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return KVX_ERR_SOCKET;
    memset(&s->be, 0, sizeof s->be);
    s->be.gateway.family = AF_INET;

    char host[24];
    GetPrivateProfileStringA(section, "IpAddress", "", host, sizeof host, s->ini_path);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    /* A numeric address is taken as it is; other text goes to the resolver, and an empty entry is
       refused without a lookup. */
    int resolved = host[0] != 0 && inet_aton(host, &addr.sin_addr) != 0;
    if (!resolved && host[0]) {
        struct addrinfo hints, *res = NULL;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host, NULL, &hints, &res) == 0 && res) {
            addr.sin_addr = ((const struct sockaddr_in *)res->ai_addr)->sin_addr;
            resolved = 1;
        }
        if (res)
            freeaddrinfo(res);
    }
    if (!resolved) {
        memset(&s->be, 0, sizeof s->be);
        close(fd);
        return KVX_ERR_WRONG_PARAMETERS;
    }
    UINT port = GetPrivateProfileIntA(section, "IpPort", 65535, s->ini_path);
    addr.sin_port = htons((uint16_t)(port & 0xFFFF));
    /* Port and address are kept in network byte order, as the socket address holds them. */
    s->be.gateway.port_be = addr.sin_port;
    s->be.gateway.addr_be = addr.sin_addr.s_addr;

    /* Must come before connect_limited, whose time limit depends on it; gateway_read depends on it
       later to return instead of waiting for data. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    if (connect_limited(fd, &addr) != 0) {
        close(fd);
        memset(&s->be, 0, sizeof s->be);
        return KVX_ERR_NO_INTERFACE_PRESENT;
    }
    /* Each frame goes out when it is written: coalesced writes would undo
       the callers' pacing of frames (block transfer segments). */
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l->socket_fd = fd;
    /* The first read has to go to the socket, and the parser starts outside any frame. */
    l->rx.refill = 1;
    l->rx.count = l->rx.pos = 0;
    kvx_frame_parser_init(&l->rx.parser);
    l->ops = &gateway_ops;
    return slot;
}

/* Returns a bit set: 1 for readable, 2 for writable, 0 when the time ran out. A wait of 0
   milliseconds has no time limit. */
int kvx_gateway_wait(int slot, int milliseconds, unsigned mode)
{
    kvx_local_slot *l = &kvx_local[slot];
    struct pollfd p = {l->socket_fd, 0, 0};
    if (mode & KVX_WAIT_RECEIVE)
        p.events |= POLLIN;
    if (mode & KVX_WAIT_SEND)
        p.events |= POLLOUT;
    /* Bytes already received and not yet parsed count as readable. */
    int buffered = (mode & KVX_WAIT_RECEIVE) && !l->rx.refill && l->rx.pos < l->rx.count;
    /* With bytes in the buffer poll only looks and does not wait, yet still finds out whether the
       socket is writable. Those bytes may be only part of a frame, so the read after it can still
       find nothing. */
    int timeout = buffered ? 0 : milliseconds == 0 ? -1 : milliseconds;
    int r;
    do
        r = poll(&p, 1, timeout);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return KVX_ERR_SOCKET;
    int result = buffered ? 1 : 0;
    /* A hang-up or socket error counts as ready for each direction asked for, so the wait ends and
       the caller's next read or write can meet the failure. */
    if (p.revents & (POLLIN | POLLHUP | POLLERR))
        result |= (mode & KVX_WAIT_RECEIVE) ? 1 : 0;
    if (p.revents & POLLOUT)
        result |= 2;
    if (p.revents & (POLLHUP | POLLERR) && (mode & KVX_WAIT_SEND))
        result |= 2;
    return result;
}
