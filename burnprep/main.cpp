/*
 * Starts burnprep::Run through dos::RunProgram, on a console of the Screen kind.
 */
#include "burnprep.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, dos::ConsoleKind::Screen, burnprep::Run); }
