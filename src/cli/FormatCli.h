#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "cli/OtherFormats.h"
#include "engine/delta/Delta.h"

namespace tolvane::engine {
class ReplacingFile;
}

namespace tolvane::cli {

// What the formats beside PPF share on the command line: names, the undo's output and log, the messages.

// PATCH less its extension, plus "-rev" and the same extension: "hack.bps" gives "hack-rev.bps".
std::string derivedUndoPath(const std::string& patch);
// The undo less its extension, plus "-debug.txt".
std::string derivedUndoLogPath(const std::string& undo);

using UndoWriter =
    std::function<engine::UndoResult(const engine::UndoOptions&, engine::ReplacingFile&, engine::ProgressObserver&)>;
using Applier = std::function<engine::ApplyResult(const engine::ApplyOptions&, engine::ProgressObserver&)>;

// Writes the undo (and with --debug its log) so that both appear only once both are complete.
int reverseWith(const ReverseRequest& request, const char* format, const UndoWriter& write);
int applyWith(const ApplyRequest& request, const char* format, const Applier& apply);
int reportCheck(const engine::CheckResult& result);
int reportVerify(const engine::VerifyResult& result);
// Refuses a reverse patch of another format than the source's.
void requireSameFormat(const VerifyRequest& request, const char* format);

// Patch text goes to a terminal: control characters other than line breaks and tabs are shown as '?'.
std::string printableText(const std::string& text);

}  // namespace tolvane::cli
