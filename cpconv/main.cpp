/*
 * Runs cpconv::Run under dos::RunProgram, whose result is the exit code.
 */
#include "cpconv.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, dos::ConsoleKind::Stream, cpconv::Run); }
