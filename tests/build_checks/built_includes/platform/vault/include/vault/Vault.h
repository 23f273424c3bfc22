// What the vault offers.
int vault();
