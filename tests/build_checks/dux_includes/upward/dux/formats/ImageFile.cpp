// A format that reaches up into the endpoints.
#include "dux/formats/ImageFile.h"
#include "dux/endpoints/LocalDisk.h"
