// Runs the VCDIFF fuzzing corpus and its kept crashers through checkVcdiff, without the fuzzer.

#include "ReplayInputs.h"
#include "VcdiffCheck.h"

int main(int argc, char** argv) {
    return tolvane::fuzz::replayInputs(argc, argv, tolvane::fuzz::checkVcdiff);
}
