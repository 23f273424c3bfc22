/* The serving part of both driver host programs: the signals that stop a
   host, the "ready" line its starter waits for, and the wait until SIGINT or
   SIGTERM, after which the driver is unloaded. */
#pragma once

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include <kmdf/host.h>

namespace kvxhost {

inline volatile std::sig_atomic_t stop_requested = 0;

/* A closed reader of the output does not end the host; SIGINT and SIGTERM
   end Serve. */
inline void CatchStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { stop_requested = 1; });
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
}

/* Says "ready", serves until a stop signal, unloads the driver; returns the
   program's exit code. */
inline int Serve()
{
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop_requested)
        pause();
    KmdfHostUnloadDriver();
    return 0;
}

}  // namespace kvxhost
