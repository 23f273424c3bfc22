// Names a private header of the vault from the root.
#include "platform/vault/src/Secret.h"
int root() { return secret(); }
