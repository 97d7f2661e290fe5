// q480-emulator: serves an installed emulated Q480 on its device socket until asked to end.
#include "emulator/daemon.h"

int main(int argc, char** argv) { return emulator::RunEmulatorDaemon({argv + 1, argv + argc}); }
