// the kit by a bare name in angle brackets
#include <Text.h>
