#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

using InputCheck = void (*)(const std::uint8_t* data, std::size_t size);

// Runs every file in the folders (or files) named on the command line through `check`, without the fuzzer, so
// that the ordinary test run guards against a finding coming back. Returns the program's exit status.
int replayInputs(int argc, char** argv, InputCheck check);

}  // namespace tolvane::fuzz
