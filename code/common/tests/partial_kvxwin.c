/* A library by the interface library's name that lacks most of its entry
   points: the binding must refuse it. */
int KVX_InitLibrary(int pid) { return 1; }
int KVX_OpenChannel(const char* section) { return 0; }
