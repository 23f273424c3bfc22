/* A replaceable source for GetTickCount, so that tests of code that paces
   itself by the tick can run without waiting. */
#ifndef W32_CLOCK_H
#define W32_CLOCK_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef ULONGLONG (*W32_TICK_SOURCE)(void);

/* source NULL restores the system's tick. GetTickCount returns the low 32
   bits of what the source gives. */
void W32SetTickSource(W32_TICK_SOURCE source);

#ifdef __cplusplus
}
#endif

#endif /* W32_CLOCK_H */
