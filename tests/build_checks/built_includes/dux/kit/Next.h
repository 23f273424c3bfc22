// Goes on to the next file of this name along the include path.
#include_next "dux/kit/Next.h"
