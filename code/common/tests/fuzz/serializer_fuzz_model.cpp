// The readers of the suite's objects that the loader fuzz target drives.
#include "serializer/Serializer.h"

void readAsSuite(tarnix::serializer::Serializer& s) { (void)s; }
