#pragma once

#include "cli/OtherFormats.h"

namespace tolvane::cli {

// The BPS row of the table in OtherFormats.cpp.
int reverseBps(const ReverseRequest& request);
int applyBps(const ApplyRequest& request);
int infoBps(const InfoRequest& request);
int checkBps(const CheckRequest& request);
int verifyBps(const VerifyRequest& request);

}  // namespace tolvane::cli
