// A window that asks a converter's platform by its record type, bare and
// qualified, compares a run by its kind, and its own enumeration of hosts and
// the kind page's choice by their platforms.
bool Browses(IVMConverter* c) { return c->GetType() == ESXI || VMConverter::HYPER_V != c->GetType(); }
bool Uploads(const Platform& row) { return row.wholeVm == WholeVmRun::Upload; }
bool First(Host h) { return Host::ESXi == h; }
bool Cloud(KindChoice c) { return c == KindChoice::Azure; }

// What stays: a kind choice that is no platform, a name that only starts
// like a record type, and a comparison of what a row answers.
bool LocalFile(KindChoice c) { return c == KindChoice::LocalFile; }
bool LastRegion(int r) { return r == AWS_REGION_COUNT; }
bool LocalPath(const Platform& row) { return row.consoleTarget == ConsoleTarget::LocalPath; }
