/*
 * kvxlib.h - the run-time binding of the CAN interface library.
 *
 * A program that compiles in kvxlib.c calls the KVX API of kvxwin.h as if it
 * were linked: the binding's KVX_OpenChannel loads the library by name and
 * looks up its entry points, and the other functions forward to them.
 *
 *   -50  the library cannot be loaded
 *   -51  an entry point is missing, or the library refused the caller
 *   -52  a call while no channel is open through the binding
 */
#ifndef KVXLIB_H
#define KVXLIB_H

#include "kvxwin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The text of a KVX result code. */
const char *KVX_DecodeErrorMsg(int code);

#ifdef __cplusplus
}
#endif

#endif /* KVXLIB_H */
