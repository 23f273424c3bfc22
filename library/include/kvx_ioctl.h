/*
 * The device I/O control codes of the interface drivers' devices
 * (\\.\kvxusbdevN, \\.\kvxpcidevN), shared by kvxwin and both drivers. All are
 * buffered codes of device type 0x22 with any access: function 0x800 is
 * 0x222000 and each next function adds 4.
 */
#ifndef KVX_IOCTL_H
#define KVX_IOCTL_H

#define KVX_IOCTL(fn) (0x00220000u | ((unsigned)(fn) << 2))

#define KVX_OPEN_CHANNEL KVX_IOCTL(0x800) /* 0x222000 */
#define KVX_CLOSE_CHANNEL KVX_IOCTL(0x801) /* 0x222004 */
#define KVX_CAN_INIT KVX_IOCTL(0x802) /* 0x222008 */
#define KVX_CONTROL KVX_IOCTL(0x803) /* 0x22200C */
#define KVX_REQUEST_CAN_PARAMS KVX_IOCTL(0x804) /* 0x222010 */
#define KVX_SEND_MSG KVX_IOCTL(0x805) /* 0x222014 */
#define KVX_SEND_XMSG KVX_IOCTL(0x806) /* 0x222018 */
#define KVX_SEND_RTR KVX_IOCTL(0x807) /* 0x22201C */
#define KVX_SEND_XRTR KVX_IOCTL(0x808) /* 0x222020 */
#define KVX_CLEAR_RING_CODE KVX_IOCTL(0x809) /* 0x222024, no name of its own */
#define KVX_BUFFER_COUNT KVX_IOCTL(0x80A) /* 0x222028 */
#define KVX_HANDLE KVX_IOCTL(0x80B) /* 0x22202C */
#define KVX_REQUEST_CAN_STATE KVX_IOCTL(0x80F) /* 0x22203C */
#define KVX_REQUEST_INFO KVX_IOCTL(0x812) /* 0x222048 */
#define KVX_CAN_EXIT_CODE KVX_IOCTL(0x813) /* 0x22204C */
#define KVX_GET_DEV_PARAMS KVX_IOCTL(0x820) /* 0x222080 */
#define KVX_GET_DEV_NUMBER KVX_IOCTL(0x821) /* 0x222084 */
#define KVX_RESET_USB_PIPE KVX_IOCTL(0x822) /* 0x222088 */
#define KVX_PASS_EVENT_OBJECT KVX_IOCTL(0x823) /* 0x22208C */
#define KVX_WAIT_STARTED KVX_IOCTL(0x824) /* 0x222090 */
#define KVX_CLEAR_MSG_QUEUE KVX_IOCTL(0x825) /* 0x222094 */
#define KVX_CLEAR_CMD_QUEUE KVX_IOCTL(0x826) /* 0x222098 */
#define KVX_GET_MSG_QUEUE_CNT KVX_IOCTL(0x827) /* 0x22209C */

/* Sizes of the transfer forms. */
#define KVX_IOCTL_INPUT_SIZE 76 /* a zero (USB) or channel (PCI) byte, then the record */

#endif
