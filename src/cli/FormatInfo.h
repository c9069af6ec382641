#pragma once

#include <string>

#include "cli/InfoFields.h"
#include "engine/patch/FormatDescriptor.h"

// What info shows of a patch of each format, as the fields both of its printers walk; each reads the patch whole.
namespace tolvane::cli {

InfoFields ppfInfo(const std::string& patch);
InfoFields ipsInfo(const std::string& patch);
InfoFields upsInfo(const std::string& patch);
InfoFields bpsInfo(const std::string& patch);
InfoFields vcdiffInfo(const std::string& patch);

// The fields of `format`, by its name; nullptr for a format without them.
InfoFields (*infoOf(const engine::FormatDescriptor& format))(const std::string& patch);

}  // namespace tolvane::cli
