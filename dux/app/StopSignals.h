// The stop signals of the wizard while a conversion runs: an interrupt
// (SIGINT), a log-out or shut-down (SIGHUP, SIGTERM) or a kill (SIGTERM) is
// taken as its Cancel is taken: the job stops at its next chunk and removes
// or names what it made, the window closes once the job has ended, and the
// program then ends by that signal. A signal the program ignores (nohup)
// stays ignored.
#pragma once

#include <functional>
#include <thread>

class WizardStopSignals {
public:
    // Catches the stop signals until destroyed; onStop runs on a thread of
    // its own with each signal that comes.
    explicit WizardStopSignals(std::function<void(int)> onStop);
    ~WizardStopSignals(); // the handlers before are back
    WizardStopSignals(const WizardStopSignals&) = delete;
    WizardStopSignals& operator=(const WizardStopSignals&) = delete;

private:
    std::function<void(int)> m_onStop;
    int m_pipe[2] = {-1, -1};
    std::thread m_watch;
};

// The stop signal that came during a run (0: none): the program ends by it
// once the window has closed.
int WizardStopSignal();
// Ends the program by the stop signal that came during a run, if one did.
void EndByWizardStopSignal();
