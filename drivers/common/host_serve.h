/* The serving part of both driver host programs: the signals that stop a
   host, the "ready" line its starter waits for, and the wait until SIGINT or
   SIGTERM, after which the driver is unloaded. */
#pragma once

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "kmdf/host.h"

namespace kvxhost {

inline volatile std::sig_atomic_t stop_requested = 0;

/* A stop signal may be delivered to any thread of the host (the driver's
   threads run by then), so the handler wakes Serve through a pipe instead of
   relying on the main thread's pause being interrupted. */
inline int stop_pipe[2] = {-1, -1};

inline void OnStopSignal(int)
{
    stop_requested = 1;
    if (stop_pipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(stop_pipe[1], &byte, 1);
        (void)ignored;
    }
}

/* A closed reader of the output does not end the host; SIGINT and SIGTERM
   end Serve. */
inline void CatchStopSignals()
{
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stop_pipe[0] = stop_pipe[1] = -1;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

/* Says "ready", serves until a stop signal, unloads the driver; returns the
   program's exit code. */
inline int Serve()
{
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop_requested) {
        if (stop_pipe[0] < 0) {
            pause();
            continue;
        }
        struct pollfd wake = {stop_pipe[0], POLLIN, 0};
        if (poll(&wake, 1, -1) > 0) {
            char byte;
            while (read(stop_pipe[0], &byte, 1) == 1) { }
        }
    }
    KmdfHostUnloadDriver();
    return 0;
}

} // namespace kvxhost
