// Reads up the floors through a .inc file of its own folder.
#include "dux/kit/Rows.inc"
int table() { return job(); }
