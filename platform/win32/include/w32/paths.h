/* Where the Windows locations are on Linux, and Windows-style path lookup. */
#ifndef W32_PATHS_H
#define W32_PATHS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Linux path of a Windows-style path: "\" becomes "/", a drive letter
   ("C:") names the root folder, and each existing component is matched
   case-insensitively against the folder's entries (the first in name order
   wins); components that do not exist are kept as written. Returns the
   length without the terminator, or the size needed (terminator included)
   when nSize is too small. */
DWORD W32ResolvePathA(LPCSTR lpWindowsPath, LPSTR lpBuffer, DWORD nSize);

/* The folders (no trailing "/"; created on first use, the runtime folder with
   mode 0700): W32_REGISTRY_DIR, W32_SYSTEM_DIR, W32_RUNTIME_DIR, W32_APPDATA,
   each with its default of docs/locations.md. The strings live as long as the
   process; they are read once. */
LPCSTR W32RegistryDir(void);
LPCSTR W32SystemDir(void);
LPCSTR W32RuntimeDir(void);
LPCSTR W32AppDataDir(void);
/* The folder of the running program. */
LPCSTR W32ProgramDir(void);

#ifdef __cplusplus
}
#endif

#endif /* W32_PATHS_H */
