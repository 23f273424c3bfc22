// Reads a private header of the vault.
#include "Secret.h"
