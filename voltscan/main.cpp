/*
 * Starts voltscan by handing its window class and program kind to the shared runProgram.
 */
#include "entry/ProgramEntry.h"
#include "voltscan/ScanWindow.h"

int main(int argc, char *argv[]) {
    return voltview::runProgram<voltview::ScanWindow>(argc, argv, voltview::ProgramKind::PolledScan,
                                                      "voltscan", "io.voltview.Voltscan");
}
