// Test control of the adapter stand-ins (PCANBasic, VCINPL, brindleDriver):
// where the simulated bus is, how many adapters and channels there are,
// per-call fault injection and the log of every adapter call.
//
// Every call of the three libraries is logged as "Name(arg,arg,...)" and can
// be made to fail: an injected result is returned at once, and the call has
// no effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace canadapters {

// The port of the simulated bus (canbus::Bus) that channels connect to.
// Unset, it is CANADAPTERS_BUS_PORT of the environment, else the port in
// canbus.port of the runtime folder (the background bus of `canbus start`).
void set_bus_port(std::uint16_t port);

// The next call of that name returns result (queued: several calls fail in turn).
void fail_next(const std::string& call, int result);
// Every call of that name returns result until clear_faults.
void fail_always(const std::string& call, int result);
void clear_faults();

// The calls made since the last clear_log, oldest first.
std::vector<std::string> call_log();
// How many logged calls have that name.
int call_count(const std::string& call);
void clear_log();

// Frames (and status messages) waiting to be read, over every channel of the
// three libraries.
std::size_t queued_frames();
// Frames a full receive queue dropped since the last reset, over every
// channel of the three libraries.
std::uint64_t dropped_frames();

// VCINPL: the number of adapters its enumeration lists (default 1).
void set_vci_adapters(int count);
// PCANBasic: how many of the channels 0x51, 0x52 are present (default 2).
void set_pcan_channels(int count);
// brindleDriver: the number of channels (default 2).
void set_brindle_channels(int count);
// PCANBasic: queues a status message (type bit 7) on an initialised channel.
bool pcan_queue_status(std::uint16_t channel);

// Closes every channel, device and handle of the three libraries and restores
// the defaults, the faults and the log included.
void reset();

} // namespace canadapters
