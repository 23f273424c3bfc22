// A test stands above every layer: it may include an endpoint.
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/ImageFile.h"
