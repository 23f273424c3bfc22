/*
 * Passes the command line unchanged to ConsoleMain, whose result becomes the exit status.
 */
#include "dux/console/Console.h"

int main(int argc, char** argv) { return ConsoleMain(argc, argv); }
