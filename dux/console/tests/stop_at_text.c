// Loaded into the program by a test (LD_PRELOAD) that stops a run at a point
// of its output. Once the program's standard output holds the text of
// DUX_STOP_AT_TEXT for the DUX_STOP_AT_COUNT-th time, the write that completed
// it is flushed and the program stops itself (SIGSTOP) right there: the test,
// its parent, sees it stopped, sends the signal it tests and lets it go on.
// However late the test gets a processor, the run is still at that point.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef size_t (*fwrite_fn)(const void*, size_t, size_t, FILE*);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char* text; // what to watch for, and its count
static long wanted = 1;
static char* tail; // the end of the output written so far, one byte short of the text
static size_t tailLength;
static long seen;
static int stopped;

// The program's own children (a copy tool, an SSH client) neither load this
// nor watch for the text.
__attribute__((constructor)) static void takeSettings(void)
{
    const char* t = getenv("DUX_STOP_AT_TEXT");
    const char* c = getenv("DUX_STOP_AT_COUNT");
    if (t && *t)
        text = strdup(t);
    if (c)
        wanted = strtol(c, NULL, 10);
    unsetenv("DUX_STOP_AT_TEXT");
    unsetenv("DUX_STOP_AT_COUNT");
    unsetenv("LD_PRELOAD");
}

// Counts the text's ends that fall in the bytes just written; says whether
// the count has now reached the one asked for, once.
static int reached(const char* data, size_t length)
{
    if (!text || stopped)
        return 0;
    const size_t textLength = strlen(text);
    char* window = malloc(tailLength + length + 1);
    if (!window)
        return 0;
    memcpy(window, tail, tailLength);
    memcpy(window + tailLength, data, length);
    const size_t windowLength = tailLength + length;
    for (size_t at = 0; at + textLength <= windowLength; ++at)
        if (at + textLength > tailLength && memcmp(window + at, text, textLength) == 0)
            ++seen;
    const size_t keep = windowLength < textLength - 1 ? windowLength : textLength - 1;
    free(tail);
    tail = malloc(keep + 1);
    tailLength = tail ? keep : 0;
    if (tail)
        memcpy(tail, window + windowLength - keep, keep);
    free(window);
    if (seen < wanted)
        return 0;
    stopped = 1;
    return 1;
}

size_t fwrite(const void* data, size_t size, size_t items, FILE* stream)
{
    static fwrite_fn real;
    if (!real)
        real = (fwrite_fn)dlsym(RTLD_NEXT, "fwrite");
    const size_t done = real(data, size, items, stream);
    if (fileno(stream) != 1 || done == 0)
        return done;
    pthread_mutex_lock(&lock);
    const int stop = reached(data, done * size);
    pthread_mutex_unlock(&lock);
    if (stop) {
        fflush(stream);
        raise(SIGSTOP);
    }
    return done;
}
