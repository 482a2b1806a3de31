/*
 * Hands reflow::Run to dos::RunProgram, whose return value becomes the exit status.
 */
#include "program.h"
#include "reflow.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, dos::ConsoleKind::Screen, reflow::Run); }
