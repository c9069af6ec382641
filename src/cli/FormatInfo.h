#pragma once

#include "cli/FormatCli.h"

// What info prints of a patch of each format with entry points, as text or as one JSON object whose first members
// are "format" and "fileLength"; each returns the exit status.
namespace tolvane::cli {

int infoIps(const InfoRequest& request);
int infoUps(const InfoRequest& request);
int infoBps(const InfoRequest& request);
int infoVcdiff(const InfoRequest& request);

// The printer of `format`, by its name; nullptr for a format without one.
int (*infoPrinterOf(const engine::FormatDescriptor& format))(const InfoRequest&);

}  // namespace tolvane::cli
