// A peer's owner: the process whose end ends the peer, however that process
// ends (SIGKILL, a time-out, a crash, an abort). A test program is the owner
// of every simulator and peer it starts, so that none outlives it.
//
// Two ways, one rule:
// - a peer program (simpeer/program.h, run and start) follows the process
//   named by SIMPEER_OWNER: the test kit sets the variable to each test
//   program's process id, so that a peer started by a test, by whatever
//   shell command, ends with that program; a person's `NAME start` in a
//   shell, without the variable, serves on after the shell command returns;
// - a program that cannot follow an owner itself (an outside peer such as
//   sshd, an engine a simulator runs) is tied to the process that forked it:
//   end_with_this_process(child).
#pragma once

#include <sys/types.h>

#include <string>

namespace simpeer {

// The variable that names a peer program's owner (a process id).
inline constexpr const char* owner_variable = "SIMPEER_OWNER";

// The variable that names the FIFO of a watcher of test programs (the
// harness test that kills a test program once a peer it started listens, and
// checks that nothing it started outlives it); unset everywhere else.
inline constexpr const char* listening_variable = "SIMPEER_LISTENING";

// Tells the watcher that peer, a process started for the owner named by
// SIMPEER_OWNER, listens, and holds the owner where it is (SIGSTOP) until the
// watcher ends it: a test that serves for a millisecond is seen as surely as
// one that serves for a minute. Call it once the peer listens, in the peer or
// in the program that started it. Nothing when SIMPEER_LISTENING or
// SIMPEER_OWNER is unset.
void tell_listening(pid_t peer);

// Ends this process as SIGTERM would when the owner named by SIMPEER_OWNER
// ends; when it still runs a second later, ends it at once. Nothing when the
// variable is unset or empty. False, with error set, when it names no
// process that runs. Call it before the process's threads start, with SIGTERM
// blocked if a thread waits for it (the watch's thread inherits the mask).
bool follow_owner(std::string& error);

// Ties child, a process this one forked, to this process: when this process
// ends, however it ends, child gets SIGTERM (its process group does when it
// leads one) and SIGKILL half a second later if it still runs. Call it in the
// parent right after fork, from any thread: a small watcher process of its
// own, outside this process's tree, watches both and ends once child ends.
// False when the watch could not be set up (the child then runs untied).
bool end_with_this_process(pid_t child);

// A fresh private folder "<prefix>XXXXXX" in the temporary folder of the
// program's environment ($TMPDIR, a test's run folder that goes when the
// test ends however it ends; /tmp where that names none); "" when none could
// be made.
std::string make_temp_folder(const std::string& prefix);

} // namespace simpeer
