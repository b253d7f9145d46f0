#include "voltscan/ScanWindow.h"
#include "window/ProgramEntry.h"

int main(int argc, char *argv[]) {
    return voltview::runProgram<voltview::ScanWindow>(argc, argv, "io.voltview.Voltscan");
}
