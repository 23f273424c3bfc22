/* The WNet subset of the disk endpoints: connections to the shares of a
   host. A host's shares are the folders below $W32_UNC_ROOT/<host>
   (docs/winhttp.md). A host that keeps an account file there
   (".accounts": one "user<TAB>sha256 of the password in hex" a line, user as
   "name", "DOMAIN\name" or "name@domain") accepts only those accounts;
   without the file (a CIFS mount made outside, which carries its own
   rights) every connection is accepted. */
#ifndef W32_WINNETWK_H
#define W32_WINNETWK_H

#include <windows.h>

#define RESOURCE_GLOBALNET 0x00000002
#define RESOURCETYPE_DISK 0x00000001
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003
#define RESOURCEUSAGE_CONNECTABLE 0x00000001
#define RESOURCEUSAGE_NOLOCALDEVICE 0x00000004
#define CONNECT_TEMPORARY 0x00000004

#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53L
#endif
#ifndef ERROR_EXTENDED_ERROR
#define ERROR_EXTENDED_ERROR 1208L
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250L
#endif
#ifndef ERROR_LOGON_FAILURE
#define ERROR_LOGON_FAILURE 1326L
#endif
#ifndef ERROR_NO_NETWORK
#define ERROR_NO_NETWORK 1222L
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPWSTR lpLocalName;
    LPWSTR lpRemoteName;
    LPWSTR lpComment;
    LPWSTR lpProvider;
} NETRESOURCEW, *LPNETRESOURCEW;

/* "\\host" or "\\host\share". 0; ERROR_NO_NETWORK without a UNC root;
   ERROR_BAD_NETPATH for a host or share that is not there;
   ERROR_EXTENDED_ERROR for an account the host refuses (WNetGetLastErrorA
   then gives ERROR_LOGON_FAILURE and the provider's text). A null user is
   the caller's own account. */
DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName, DWORD dwFlags);
/* 0 for a connection of this process (removed), else ERROR_NOT_CONNECTED. */
DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);
/* The provider's error of this thread's last ERROR_EXTENDED_ERROR. */
DWORD WNetGetLastErrorA(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf, DWORD nNameBufSize);

#ifdef __cplusplus
}
#endif

#endif /* W32_WINNETWK_H */
