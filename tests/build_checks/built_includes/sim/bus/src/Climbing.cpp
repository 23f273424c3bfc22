// Climbs out of the vault's include/ into its src/.
#include "../src/Secret.h"
int climbing() { return secret(); }
