/* Device I/O control codes. */
#ifndef W32_WINIOCTL_H
#define W32_WINIOCTL_H

#include <windows.h>

/* Device type sits in bits 16 to 31, access in 14 and 15, function in 2 to 13, method in 0 and 1:
   CTL_CODE(0x22, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) is 0x222000. Nothing is masked, so a
   function above 0xFFF spills into the access bits. */
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) (((DWORD)(ctrlCode)&0xffff0000) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) ((DWORD)((ctrlCode)&3))

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_SERIAL_PORT 0x0000001b

#endif /* W32_WINIOCTL_H */
