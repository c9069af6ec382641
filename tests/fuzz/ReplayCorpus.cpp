// Runs every input of the fuzzing corpus and the kept crashers through checkReversal, without the fuzzer, so
// that the ordinary test run guards against a finding coming back.

#include "ReplayInputs.h"
#include "ReversalCheck.h"

int main(int argc, char** argv) {
    return tolvane::fuzz::replayInputs(argc, argv, tolvane::fuzz::checkReversal);
}
