// An endpoint of a higher layer than the formats.
#pragma once
#include "dux/formats/ImageFile.h"
