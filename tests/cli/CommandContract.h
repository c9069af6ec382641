#pragma once

#include <gtest/gtest.h>

#include "support/CliContract.h"
#include "support/TestFiles.h"

namespace tolvane::cli {

// The folder the contract tables of reverse, info, check, verify and apply run in: a disc image (game.bin), a
// PPF 2.0 patch for it with a check block (fix.ppf), its reverse patch (fix-rev.ppf) and the patched image
// (patched.bin); another image (other.bin, other-patched.bin) and a cut one (short.bin); PPF 1.0 (one.ppf,
// one-cut.ppf) and PPF 3.0 patches (three.ppf, three-cut.ppf, three-patched.bin) of the same records; PPF 3.0
// patches with undo data (undo.ppf, undo-patched.bin; grow.ppf, which writes past the image's end,
// grow-patched.bin and grown-original.bin) and without (no-undo.ppf).
// Each command's table is an instantiation of this one test: INSTANTIATE_TEST_SUITE_P(Info, CommandContract, ...).
class CommandContract : public ::testing::TestWithParam<testing::CliCase> {
public:
    static constexpr std::size_t kImageSize = std::size_t{64} * 1024;

    void SetUp() override;

protected:
    testing::TempDir m_dir;
};

}  // namespace tolvane::cli
