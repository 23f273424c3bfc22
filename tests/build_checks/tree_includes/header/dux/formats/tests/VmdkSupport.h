// A header of the tests, reaching a private header by angle brackets.
#pragma once
#include <VmdkFormat.h>
