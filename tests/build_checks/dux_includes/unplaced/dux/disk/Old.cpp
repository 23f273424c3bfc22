// A file of a folder that the layer table does not name.
#include "dux/formats/ImageFile.h"
