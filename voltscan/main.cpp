#include "MainUnit.h"
#include "ProgramEntry.h"

int main(int argc, char *argv[]) { return voltview::runProgram<TMainForm>(argc, argv); }
