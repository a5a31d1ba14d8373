/*
 * Passes control to Daemon::main, whose result becomes the exit status.
 */
#include "server/Daemon.h"

int main(int argc, char** argv) { return Daemon::main(argc, argv); }
