/*
 * Turns the stop signals into ordinary calls. The handler only notes the signal and writes its
 * number as one byte to a pipe; a thread reads the byte, logs it and runs the callback, work that
 * a signal handler must not do itself. Catching lasts as long as the object lives, but the noted
 * signal outlives it, so that the program can end by it afterwards.
 */
#include "dux/app/StopSignals.h"

#include "dux/texts/Logger.h"

#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_pipe = -1; // the write end while a run catches the signals
struct sigaction g_before[std::size(kStops)];

void OnStop(int sig)
{
    g_stop = sig;
    const int fd = g_pipe;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    }
}

} // namespace

WizardStopSignals::WizardStopSignals(std::function<void(int)> onStop) : m_onStop(std::move(onStop))
{
    if (pipe2(m_pipe, O_CLOEXEC) != 0) {
        report_error(LogLevel::Error, -1, "ERROR: WizardStopSignals: no pipe for the stop signals");
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_watch = std::thread([this] {
        unsigned char byte = 0;
        // A zero byte is the end of the watch.
        while (read(m_pipe[0], &byte, 1) == 1 && byte != 0) {
            report_error(LogLevel::Info, -1, "INFO: WizardStopSignals: stop signal %d, the job is cancelled",
                         int(byte));
            m_onStop(int(byte));
        }
    });
    // Set before the handlers go in, so that the first signal caught already finds the pipe.
    g_pipe = m_pipe[1];
    for (size_t i = 0; i < std::size(kStops); ++i) {
        sigaction(kStops[i], nullptr, &g_before[i]);
        if (g_before[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction now = {};
        now.sa_handler = OnStop;
        sigemptyset(&now.sa_mask);
        now.sa_flags = SA_RESTART;
        sigaction(kStops[i], &now, nullptr);
    }
}

WizardStopSignals::~WizardStopSignals()
{
    if (m_pipe[1] < 0)
        return;
    for (size_t i = 0; i < std::size(kStops); ++i)
        sigaction(kStops[i], &g_before[i], nullptr);
    g_pipe = -1;
    // No signal has the number zero, so this byte can end the watch. The join comes before the
    // closes because the thread still reads the pipe.
    const unsigned char end = 0;
    [[maybe_unused]] ssize_t n = write(m_pipe[1], &end, 1);
    if (m_watch.joinable())
        m_watch.join();
    close(m_pipe[0]);
    close(m_pipe[1]);
}

int WizardStopSignal() { return g_stop; }

void EndByWizardStopSignal()
{
    if (const int sig = g_stop; sig != 0) {
        nbl_logger::LogStopSignal(sig);
        // The default action must be back first, or raise could run a handler instead of ending
        // the process.
        signal(sig, SIG_DFL);
        raise(sig);
    }
}
