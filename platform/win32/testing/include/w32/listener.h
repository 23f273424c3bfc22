// Who listens on a loopback port, for the tests that start a peer program on
// a port of their choosing.
#pragma once

namespace w32::testing {

// Whether the process pid, or a process of the process group pid, listens on
// this TCP port of 127.0.0.1 (or of every address). A peer started on a port
// that was free a moment ago is ready only by this test: on a busy machine
// another program may take the port first, the peer then fails to bind, and
// a connection to the port reaches that other program.
bool listensOnLoopback(int pid, unsigned short port);

}  // namespace w32::testing
