/*
 * brindle.h - brindleDriver: the adapter library of the Brindle port
 * plug-in, imported by name; each open handle is a node on the simulated CAN
 * bus. Every call returns BRD_OK (0) on success, a negative code otherwise.
 */
#ifndef CANADAPTERS_BRINDLE_H
#define CANADAPTERS_BRINDLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define BRD_OK 0
#define BRD_ERR_PARAM (-1) /* a value out of range */
#define BRD_ERR_NOMSG (-2) /* nothing received */
#define BRD_ERR_NOTFOUND (-3) /* no such channel */
#define BRD_ERR_HANDLE (-10) /* no such handle, or it was closed */
#define BRD_ERR_NOT_INIT (-11) /* canInitializeLib has not run */
#define BRD_ERR_STATE (-12) /* not on the bus */
#define BRD_ERR_NO_BUS (-13) /* the simulated bus cannot be reached */
#define BRD_OPEN_SHARED (-18) /* canOpenChannel: the channel was open already; a further handle is given */

/* Frame flags. */
#define BRD_MSG_STD 1
#define BRD_MSG_EXT 2
#define BRD_MSG_RTR 4

/* Rate codes of canSetBitRate. */
#define BRD_RATE_1M 1
#define BRD_RATE_500K 3
#define BRD_RATE_250K 4
#define BRD_RATE_125K 5

/* canIoCtl requests (a 32-bit value). */
#define BRD_IOCTL_ECHO 1 /* 1: frames sent on a handle are also received on it */

/* Called on a thread of the library after each frame queued on the handle. */
typedef int (*brindle_rx_callback)(int handle, int reserved, unsigned id, unsigned length, unsigned flags,
                                   unsigned time);

int canInitializeLib(void);
int canGetNumberOfChannels(int* count);
int canOpenChannel(int channel, int* handle);
int canClose(int handle);
int canSetBitRate(int handle, int rateCode);
int canIoCtl(int handle, unsigned request, void* buffer, unsigned size);
int canBusOn(int handle);
int canBusOff(int handle);
int canWrite(int handle, unsigned id, const void* data, unsigned length, unsigned flags);
int canRead(int handle, unsigned* id, void* data, int* length, unsigned* flags, unsigned* time);
int canSetRxCallback(int handle, int reserved, brindle_rx_callback callback);
/* An identifier passes when (id & mask) == (code & mask); extended 0 or 1. */
int canSetAcceptanceFilters(int handle, unsigned code, unsigned mask, int extended);

#ifdef __cplusplus
}
#endif

#endif /* CANADAPTERS_BRINDLE_H */
