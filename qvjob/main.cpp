/*
 * Passes the command line to qvjob_main and returns its exit code.
 */
#include "qvjob/qvjob.h"

int main(int argc, char **argv) { return qvjob_main(argc, argv); }
