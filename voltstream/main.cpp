#include "voltstream/StreamWindow.h"
#include "window/ProgramEntry.h"

int main(int argc, char *argv[]) {
    return voltview::runProgram<voltview::StreamWindow>(argc, argv, "io.voltview.Voltstream");
}
