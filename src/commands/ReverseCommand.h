#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/WindowPort.h"

namespace tolvane::engine {
struct ReverseSummary;
class ProgressObserver;
struct ImageFit;
enum class ImageCheckWhen;
}  // namespace tolvane::engine

namespace tolvane::commands {

inline constexpr const char* kReversedOk = "Reversed Ok";

// How a caller other than the window wants the reversal done.
struct ReverseOptions {
    // Take PPF 1.0 and 3.0 patches too, not only PPF 2.0 ones.
    bool everyVersion = false;
    // Name the debug log only when one is asked for; the window derives its name on every run.
    bool logNameOnlyForDebug = false;
    // Whether to hold the image against the patch as well, and when (value-initialised: never).
    tolvane::engine::ImageCheckWhen check{};
    // Given the check's findings, when one was asked for and could read what it needed.
    std::function<void(const tolvane::engine::ImageFit&)> checked;
    // Records of the image's EDC/ECC bytes after the copied ones (see ReverseJob::withEdc).
    bool withEdc = false;
    // Filled in by a reversal that succeeds, when given.
    tolvane::engine::ReverseSummary* summary = nullptr;
};

// The three boxes and the tick box, as a caller without a window has them.
struct ReverseInputs {
    std::string source;
    std::string image;
    std::string reversePatch;  // empty: named after the source
    bool debug = false;
};

// What a reversal says on its way, for a caller that shows it. Either may be left empty.
struct ReverseReport {
    // Every message in order; the outcome's is the last.
    std::function<void(const std::string&)> message;
    // The reverse patch's name, when it had to be derived from the source's.
    std::function<void(const std::string&)> reversePatchNamed;
};

struct ReverseOutcome : CommandOutcome {
    // The check before writing found the image unfit, so nothing was written (the message is empty then).
    bool misfitRefused = false;
    // The reverse patch written carries undo data, kept from its source.
    bool keptUndoData = false;
};

// The Reverse command for callers without a window: check the inputs, derive the missing names, build the
// reverse patch. The outcome holds the last message.
ReverseOutcome reverseFiles(const ReverseInputs& inputs, const ReverseOptions& options,
                            tolvane::engine::ProgressObserver& progress, const ReverseReport& report = {});

// What the Reverse button (Command1) does: reverseFiles over the window's boxes, every message shown in it, the
// progress bar emptied after a success. A folder of its outputs that could not be flushed once they were in place
// (engine::takeFailedFolderFlushes) is told in a message of its own, in the command line's words, and makes the
// click no success.
CommandOutcome reverseCommand(WindowPort& window);

}  // namespace tolvane::commands
