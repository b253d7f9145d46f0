/*
 * Starts voltstream through the same runProgram template, with StreamWindow and the Stream kind
 * instead.
 */
#include "entry/ProgramEntry.h"
#include "voltstream/StreamWindow.h"

int main(int argc, char *argv[]) {
    return voltview::runProgram<voltview::StreamWindow>(argc, argv, voltview::ProgramKind::Stream,
                                                        "voltstream", "io.voltview.Voltstream");
}
