#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/io/File.h"

namespace tolvane::engine {

// Where an image's bytes come from when they are not the file's own bytes (a compressed image hands out the
// bytes of the disc it holds). ImageReader serves its callers from one of these instead of the file.
class ImageSource {
public:
    struct Request {
        std::int64_t offset;
        std::uint8_t* out;
        std::size_t length;
    };

    ImageSource() = default;
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;
    ImageSource(ImageSource&&) = delete;
    ImageSource& operator=(ImageSource&&) = delete;
    virtual ~ImageSource() = default;

    // The image's size as the commands see it.
    virtual std::int64_t size() const = 0;
    // Fills every request (each within size()); one call for a whole block, so that a source can share out
    // the work. Throws an EngineError where the bytes cannot be had.
    virtual void read(std::span<const Request> requests) = 0;
    // Whether the bytes come from the file of that identity besides the image's own (a CUE sheet's track files),
    // so that no output is written over it.
    virtual bool reads(const FileId& id) const {
        static_cast<void>(id);
        return false;
    }
};

}  // namespace tolvane::engine
