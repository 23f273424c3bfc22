// Private to the vault, kept in source/.
int old();
