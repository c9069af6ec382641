#pragma once

#include <string>
#include <vector>

#include "commands/WindowPort.h"

namespace tolvane::commands {

// What the File buttons offer in their dialogs. "All Files" is "*" rather than "*.*" so that names without a
// dot are listed too.
const std::vector<FileFilter>& patchFilters();
const std::vector<FileFilter>& imageFilters();

// The three File buttons: each fills its box from its own dialog and leaves the box alone when the dialog is
// dismissed. Command4's choice always ends in ".ppf".
void choosePatchFile(WindowPort& window);         // Command2: CommonDialog1, open, into Text1
void chooseImageFile(WindowPort& window);         // Command3: CommonDialog2, open, into Text2
void chooseReversePatchFile(WindowPort& window);  // Command4: CommonDialog3, save, into Text3

// `name` unchanged when its last four characters are ".ppf" in any case, else `name` + ".ppf".
std::string withPpfExtension(const std::string& name);

}  // namespace tolvane::commands
