#pragma once

// The rows of the contract suite: every writing command of every patch format on every image kind it writes for,
// each with a folder made the way a dump and its patch are (a disc of a Mode 1 and an audio track, kept as the kind
// keeps it, and a patch of the format made for the disc's bytes). A new format or image kind gets the kill, stop and
// fault sweeps by adding its rows here.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace tolvane::testing {

enum class Format { Ppf, Ips, Ups, Bps, Vcdiff };
// CueOverEcm: a sheet whose data track's file is kept only as its ECM image ("track1.bin.ecm" for "track1.bin").
enum class ImageKind { Bin, Chd, CueSheet, Ecm, CueOverEcm };
// Reverse writes its log beside the undo (--debug); ReverseWithoutLog writes the undo alone. ApplyToACopy writes a
// CHD from a CHD and a BIN from any other kind; ApplyToASheet, ApplyToAnEcm and ApplyToAChd write that kind.
enum class Writing {
    Reverse,
    ReverseWithoutLog,
    ApplyToACopy,
    ApplyInPlace,
    AddUndo,
    ApplyToASheet,
    ApplyToAnEcm,
    ApplyToAChd
};

struct ContractRow {
    Format format;
    ImageKind kind;
    Writing command;
    std::vector<std::string> extra;  // options after the command's files
};

// Every row, in a fixed order.
const std::vector<ContractRow>& contractRows();

// "PpfBinReverse", "VcdiffChdApplyInPlace", ...; options append their letters ("...Lzma").
std::string rowName(const ContractRow& row);
void PrintTo(const ContractRow& row, std::ostream* os);

// Whether the row's files need chdman to be made.
bool needsChdman(const ContractRow& row);

// The folder of one row: its inputs written, the command's arguments and the files it writes.
class ContractFolder {
public:
    explicit ContractFolder(const ContractRow& row);

    const TempDir& dir() const { return m_dir; }
    std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }
    // The command line, file names made absolute.
    const std::vector<std::string>& arguments() const { return m_arguments; }
    // What the command writes: for an apply in place, the image's files (a sheet's track files).
    const std::vector<std::string>& outputs() const { return m_outputs; }
    // The files the command reads and must leave alone (the image's files too unless it patches them).
    const std::vector<std::string>& inputs() const { return m_inputs; }
    // What each output holds before a run: an old version of it, or for an apply in place the unpatched image.
    const std::vector<Bytes>& before() const { return m_before; }
    // For a command that moves a set of files into place together (a sheet's track files), the record it names
    // before its first move and removes after its last; empty for any other.
    const std::string& movesRecord() const { return m_movesRecord; }
    // Puts every output back as before() holds it and removes anything else the command wrote.
    void restore() const;

private:
    TempDir m_dir;
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_outputs;
    std::vector<std::string> m_inputs;
    std::vector<Bytes> m_before;
    std::vector<std::string> m_entries;
    std::string m_movesRecord;
};

}  // namespace tolvane::testing
