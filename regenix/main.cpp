/*
 * Passes the command line and regenix::Run to dos::RunProgram, whose result becomes the exit code.
 */
#include "program.h"
#include "regenix.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, dos::ConsoleKind::Stream, regenix::Run);
}
