#pragma once

#include "cli/OtherFormats.h"

namespace tolvane::cli {

// The IPS row of the table in OtherFormats.cpp.
int reverseIps(const ReverseRequest& request);
int applyIps(const ApplyRequest& request);
int infoIps(const InfoRequest& request);
int checkIps(const CheckRequest& request);
int verifyIps(const VerifyRequest& request);

}  // namespace tolvane::cli
