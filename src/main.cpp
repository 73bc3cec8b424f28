/*
 * Hands the command line to run and returns its exit code.
 */
#include "src/base/main.h"

int main(int argc, char** argv) { return vellumary::main::run(argc, argv); }
