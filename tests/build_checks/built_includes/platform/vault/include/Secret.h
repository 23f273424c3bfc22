// The public header of this name: the too-wide include path below finds the private one first.
int publicSecret();
