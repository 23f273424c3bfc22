// Reads what the vault offers.
#include "Secret.h"
#include "vault/Vault.h"
int bus() { return publicSecret() + vault(); }
