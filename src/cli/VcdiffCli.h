#pragma once

#include "cli/OtherFormats.h"

namespace tolvane::cli {

// The VCDIFF row of the table in OtherFormats.cpp.
int reverseVcdiff(const ReverseRequest& request);
int applyVcdiff(const ApplyRequest& request);
int infoVcdiff(const InfoRequest& request);
int checkVcdiff(const CheckRequest& request);
int verifyVcdiff(const VerifyRequest& request);

}  // namespace tolvane::cli
