// Private to the vault.
int secret();
