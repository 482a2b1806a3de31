/*
 * Starts the page converter by handing pagesmith::Run to dos::RunProgram.
 */
#include "pagesmith.h"
#include "program.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, dos::ConsoleKind::Screen, pagesmith::Run); }
