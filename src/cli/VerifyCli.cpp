/*
 * Declares the verify subcommand's arguments and runs it. Parsing fills the members bound in the
 * constructor, so it must come before run(), which opens the files, takes the format from the
 * source patch and returns that format's verdict.
 */
#include "cli/VerifyCli.h"

#include <CLI/CLI.hpp>

#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TrackLayout.h"

namespace tolvane::cli {

VerifyCli::VerifyCli(CLI::App& parent)
    : Command(parent, "verify", "Prove that a reverse patch undoes its source patch, touching no image",
              "SOURCE REVERSE IMAGE") {
    options().add_option("SOURCE", m_source, "the source patch (" + formatNamesWithVersions("or") + ")")->required();
    options().add_option("REVERSE", m_reverse, "its reverse patch")->required();
    options().add_option("IMAGE", m_image, "the unpatched image")->required();
    addTrackOption(options(), m_track);
}

int VerifyCli::run() {
    const std::optional<engine::File> source = openInput(m_source);
    const engine::FormatDescriptor& format = patchFormatOf(source);
    std::optional<engine::File> image = openInput(m_image);
    refuseMisreadImage(m_image, image, format);
    const std::string layout = patchedLayout(m_image, image, source, format, m_track);
    const std::optional<engine::File> reverse = openInput(m_reverse);
    // The opened files stay in this function's locals, so they outlive the call that works on
    // them.
    return verifyWith({m_source, m_reverse, layout, handed(source), handed(reverse), handed(image)}, format);
}

}  // namespace tolvane::cli
