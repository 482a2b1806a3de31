/*
 * Runs diarist::Run through dos::RunProgram, whose result becomes the exit code.
 */
#include "diarist.h"
#include "program.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, dos::ConsoleKind::Stream, diarist::Run);
}
