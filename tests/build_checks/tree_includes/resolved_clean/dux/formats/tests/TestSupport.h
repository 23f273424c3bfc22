// A header of the test's own folder.
#pragma once
#include <vector>
#include "vixDiskLib.h"
