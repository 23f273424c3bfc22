#include "Secret.h"
#include "vault/Vault.h"
int vault() { return secret(); }
