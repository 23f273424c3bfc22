// A window that compares its own enumeration of hosts.
bool First(Host h) { return Host::ESXi == h; }

// What stays: a name that only starts like a record type, and a comparison
// of what a row answers.
bool LastRegion(int r) { return r == AWS_REGION_COUNT; }
bool LocalPath(const Platform& row) { return row.consoleTarget == ConsoleTarget::LocalPath; }
