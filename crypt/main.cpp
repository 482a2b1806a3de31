/*
 * Hands the command line and the driver to dos::RunProgram, whose result becomes the exit status.
 */
#include "crypt.h"

int main(int argc, char** argv) { return dos::RunProgram(argc, argv, dos::ConsoleKind::Screen, cryptor::Run); }
