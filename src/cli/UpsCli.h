#pragma once

#include "cli/OtherFormats.h"

namespace tolvane::cli {

// The UPS row of the table in OtherFormats.cpp.
int reverseUps(const ReverseRequest& request);
int applyUps(const ApplyRequest& request);
int infoUps(const InfoRequest& request);
int checkUps(const CheckRequest& request);
int verifyUps(const VerifyRequest& request);

}  // namespace tolvane::cli
