/*
 * The multimedia timer's resolution calls. Included by <windows.h>.
 *
 * Linux timers need no raised resolution: the calls check their period
 * against the capabilities and record it, so that a program's pairing of
 * timeBeginPeriod and timeEndPeriod can be checked (W32TimerPeriods).
 */
#ifndef W32_MMSYSTEM_H
#define W32_MMSYSTEM_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define MMSYSERR_INVALPARAM 11

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

/* Periods from 1 to 1000000 ms. */
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
/* TIMERR_NOCANDO for a period outside the capabilities; timeEndPeriod also
   for a period that has no matching timeBeginPeriod. */
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
/* Milliseconds since boot (the tick). */
DWORD timeGetTime(void);

/* The periods begun and not yet ended, in the order they were begun; the
   count (also when it does not fit). */
UINT W32TimerPeriods(UINT* periods, UINT max);

#ifdef __cplusplus
}
#endif

#endif /* W32_MMSYSTEM_H */
