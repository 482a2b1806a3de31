/*
 * Runs the converter under the platform's console and Ctrl-C handling.
 */
#include "program.h"
#include "quotegen.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, dos::ConsoleKind::Stream, quotegen::Run);
}
