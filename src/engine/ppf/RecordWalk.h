#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ppf/PatchFormat.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/PatchScanner.h"

namespace tolvane::engine {

// A record together with the image's bytes at its target (zeros past the image's end). `image` is empty for
// a record without data, and for one with a negative target when the walk lets those through.
struct WalkedRecord {
    PpfRecord record;
    std::span<const std::uint8_t> image;
};

// The records of one block of the patch, their image bytes read. The records' data point into `bytes`, the
// patch's bytes from `offset` on, and may be changed in place before the batch is written anywhere.
struct WalkBatch {
    std::int64_t offset = 0;
    std::span<const std::uint8_t> bytes;
    std::span<const WalkedRecord> records;
};

// The one walk over a patch's records that every command runs: the patch read in large blocks in the layout its
// shape names, and each block's records handed out with their image bytes, read a piece of kPieceRecords records
// at a time. A record with data and a negative target offset is refused, unless
// the caller lets such records through; one whose target lies beyond any file's end is always refused.
class PpfRecordWalk {
public:
    // Records whose image bytes are read between two reports of progress: few enough that a window showing
    // them repaints often while a cold image is read, enough that a report costs nothing next to the reads.
    static constexpr std::size_t kPieceRecords = 1024;

    // `image` may be null: the records then come without image bytes.
    PpfRecordWalk(const File& patch, const PatchShape& shape, ImageReader* image) noexcept
        : m_patch(patch), m_shape(shape), m_image(image) {}

    // Refuse records with data and a negative target (the default).
    PpfRecordWalk& refuseNegativeTargets() {
        m_refuseNegative = true;
        return *this;
    }
    // Hand them out with no image bytes instead.
    PpfRecordWalk& passNegativeTargets() {
        m_refuseNegative = false;
        return *this;
    }

    // Calls onRecord(const PpfRecord&) for every record in file order, as soon as it has been read (returning false
    // stops the walk), then onBatch(const WalkBatch&) once the image bytes of a block's records are in. Returns
    // false when onRecord stopped it.
    template <typename OnRecord, typename OnBatch>
    bool run(OnRecord&& onRecord, OnBatch&& onBatch) {
        return run(
            onRecord, [](const WalkedRecord&) { return true; }, onBatch);
    }

    // The same, and onRead(const WalkedRecord&) for every record in file order once its image bytes are in
    // (returning false stops the walk before the block's onBatch): where progress belongs, for on a cold image
    // the reads, not the patch, take the time.
    template <typename OnRecord, typename OnRead, typename OnBatch>
    bool run(OnRecord&& onRecord, OnRead&& onRead, OnBatch&& onBatch);

private:
    const File& m_patch;
    const PatchShape& m_shape;
    ImageReader* m_image;
    bool m_refuseNegative = true;
};

template <typename OnRecord, typename OnRead, typename OnBatch>
bool PpfRecordWalk::run(OnRecord&& onRecord, OnRead&& onRead, OnBatch&& onBatch) {
    // A block's data bytes never exceed the block, so one buffer of that size holds all their image bytes.
    std::vector<std::uint8_t> imageBytes;
    if (m_image != nullptr) {
        imageBytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(PpfScanner::kBlockSize) + kLargestRecordSize, m_shape.fileLength)));
    }
    if (m_image != nullptr) {
        // No fewer records than the area holds of the largest.
        m_image->expectReads((m_shape.recordAreaEnd - m_shape.recordsStart()) / kLargestRecordSize);
    }
    std::vector<WalkedRecord> records;
    std::size_t used = 0;
    bool stopped = false;
    std::size_t reported = 0;  // records of the block handed to onRead
    const auto readPiece = [&] {
        if (m_image != nullptr) {
            m_image->readQueued();
        }
        for (; reported < records.size(); ++reported) {
            if (!onRead(static_cast<const WalkedRecord&>(records[reported]))) {
                stopped = true;
                return false;
            }
        }
        return true;
    };
    // Reads still queued when the walk ends early point into this frame's buffer.
    struct DropQueue {
        ImageReader* image;
        ~DropQueue() {
            if (image != nullptr) {
                image->dropQueued();
            }
        }
    } dropQueue{m_image};

    // A walk that fails part way shows the progress it reached: the records before the failure, once read.
    const auto reportBeforeFailing = [&] {
        try {
            if (!stopped) {
                readPiece();
            }
        } catch (...) {
            // The first failure is the one to report.
        }
    };
    try {
        PpfScanner(m_patch, m_shape)
            .scan(
                [&](PpfRecord& record) {
                    if (stopped) {
                        return false;  // onRead stopped the walk at the end of the block before
                    }
                    WalkedRecord walked{record, {}};
                    if (!record.data.empty()) {
                        const auto length = static_cast<std::int64_t>(record.data.size());
                        if (reachesPastLargestOffset(record.target, length)) {
                            // No file reaches that far, and the end of the record's bytes cannot even be counted.
                            throw pastLargestOffsetError(m_patch.path(), record.offset, record.target, length);
                        }
                        if (record.target < 0) {
                            if (m_refuseNegative) {
                                throw negativeTargetError(m_patch.path(), record);
                            }
                        } else if (m_image != nullptr) {
                            const auto out = std::span<std::uint8_t>(imageBytes.data() + used, record.data.size());
                            m_image->queue(record.target, out);
                            walked.image = out;
                            used += out.size();
                        }
                    }
                    if (!onRecord(static_cast<const PpfRecord&>(record))) {
                        stopped = true;
                        return false;
                    }
                    records.push_back(walked);
                    return records.size() - reported < kPieceRecords || readPiece();
                },
                [&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
                    if (stopped || !readPiece()) {
                        return;
                    }
                    onBatch(WalkBatch{offset, bytes, records});
                    records.clear();
                    reported = 0;
                    used = 0;
                });
    } catch (...) {
        reportBeforeFailing();
        throw;
    }
    return !stopped;
}

}  // namespace tolvane::engine
