#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/Reverse.h"

namespace tolvane::engine {

// The reversal as a caller that names files has it: check the inputs, derive the missing names, build the reverse
// patch. The window's Reverse button and the command line's reverse of a PPF patch both run it.

struct PpfReverseInputs {
    std::string source;
    std::string image;
    std::string reversePatch;  // empty: named after the source
    bool debug = false;
    // Both as the caller opened them, read instead of opening the paths again (nullptr: opened here); an image
    // handed over was vetted by the caller (image::refuseMisreadImage).
    const File* sourceFile = nullptr;
    const File* imageFile = nullptr;
};

struct PpfReverseOptions {
    // Take PPF 1.0 and 3.0 patches too, not only PPF 2.0 ones.
    bool everyVersion = false;
    // Name the debug log only when one is asked for; the window derives its name on every run.
    bool logNameOnlyForDebug = false;
    ImageCheckWhen check = ImageCheckWhen::Never;
    // Given the check's findings, when one was asked for and could read what it needed.
    std::function<void(const ImageFit&)> checked;
    bool withEdc = false;  // see ReverseJob::withEdc
    // Filled in by a reversal that succeeds, when given.
    ReverseSummary* summary = nullptr;
};

// What a reversal says on its way. Either may be left empty.
struct PpfReverseReport {
    // Every message in order; the outcome's is the last.
    std::function<void(const std::string&)> message;
    // The reverse patch's name, when it had to be derived from the source's.
    std::function<void(const std::string&)> reversePatchNamed;
};

// The words of a reversal that succeeded.
inline constexpr const char* kReversedOk = "Reversed Ok";

struct PpfReverseOutcome {
    bool ok = false;
    std::string message;  // the last message: kReversedOk or what went wrong
    // The check before writing found the image unfit, so nothing was written (the message is empty then).
    bool misfitRefused = false;
    // The reverse patch written carries undo data, kept from its source.
    bool keptUndoData = false;
    std::string reversePatch;  // as named or derived
};

PpfReverseOutcome reversePpfFiles(const PpfReverseInputs& inputs, const PpfReverseOptions& options,
                                  ProgressObserver& progress, const PpfReverseReport& report = {});

}  // namespace tolvane::engine
