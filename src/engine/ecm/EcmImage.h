#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ImageSource.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::ecm {

// "ECM" and a version byte: 0 is the format read here, 1 a later one that is not compatible.
inline constexpr std::array<std::uint8_t, 3> kMagic = {'E', 'C', 'M'};
inline constexpr std::size_t kMagicSize = 4;

// Whether the file starts as an ECM image does (either version), whatever its name.
bool isEcmImage(const File& file);

// An ECM image as the raw CD image it stands for. The file is a list of records, each a run of literal bytes or of
// sectors stored without what can be made again (sync, header, EDC, parity):
//   type 0  literal bytes, as they are
//   type 1  Mode 1 sectors, stored as 3 address bytes and 2048 data bytes, each giving back 2352 bytes
//   type 2  Mode 2 Form 1 sectors without sync and header: 4 subheader bytes and 2048 data bytes, giving 2336
//   type 3  Mode 2 Form 2 likewise: 4 subheader bytes and 2324 data bytes, giving 2336
// then an end marker and the EDC of every decoded byte. Opening walks the records once, checking every count against
// the bytes the file holds, and keeps a checkpoint every few KiB of the decoded bytes (a record's place in the file
// and in the image), so that the index stays small however many records there are, and a read walks only from the
// checkpoint before it. A run of reads that covers the whole image, in whatever order, checks the EDC at its end.
class EcmImage final : public ImageSource {
public:
    struct Summary {
        std::uint64_t literalRecords = 0;
        std::uint64_t literalBytes = 0;
        std::uint64_t mode1Sectors = 0;
        std::uint64_t form1Sectors = 0;
        std::uint64_t form2Sectors = 0;
        std::uint64_t records = 0;
        std::uint32_t edc = 0;  // as the file's end records it
    };

    // The decoded bytes between checkpoints, at least (a record starts each one).
    static constexpr std::int64_t kCheckpointSpacing = 32 * 1024;

    explicit EcmImage(File file);
    EcmImage(const EcmImage&) = delete;
    EcmImage& operator=(const EcmImage&) = delete;
    EcmImage(EcmImage&&) = delete;
    EcmImage& operator=(EcmImage&&) = delete;
    ~EcmImage() override = default;

    std::int64_t size() const override { return m_size; }
    void read(std::span<const Request> requests) override;

    const File& file() const { return m_file; }
    const Summary& summary() const { return m_summary; }
    std::size_t checkpoints() const { return m_checkpoints.size(); }

private:
    struct Checkpoint {
        std::int64_t decoded;  // where the record's bytes start in the image
        std::int64_t at;       // where its header starts in the file
    };
    struct Header {
        unsigned type = 0;
        std::uint64_t count = 0;   // bytes or sectors
        std::int64_t payload = 0;  // where its stored bytes start in the file
        bool end = false;
    };

    // A stretch of the file read at once.
    struct Window {
        std::vector<std::uint8_t> bytes;
        std::int64_t at = 0;
        std::size_t has = 0;
        bool holds(std::int64_t from, std::size_t length) const;
    };
    // What each thread decodes with.
    struct Slot {
        Window window;
        Window head;  // a header on its own
        std::array<std::uint8_t, 2352> sector{};
    };
    // A read is decoded in parts of about this many bytes, each on a thread of its own.
    static constexpr std::int64_t kPartBytes = std::int64_t{64} << 10;
    struct Part {
        Checkpoint place;  // where its walk over the records starts
        std::int64_t start;
        std::int64_t end;
        std::int64_t fileEnd;  // where the stored bytes of its records end, at most
    };
    static constexpr std::size_t kPartWindowBytes = std::size_t{128} << 10;
    // Helpers enough to decode at several times the speed of one core: each read wakes them all.
    static constexpr unsigned kMostHelpers = 3;
    static constexpr std::size_t kEdcChunk = std::size_t{64} << 10;
    // The parts of the image read so far kept apart at most; reads scattered wider do not read it whole.
    static constexpr std::size_t kMostCovered = 4096;

    // The file's bytes [at, at + length) (length at most the window's size), through the window, which reads
    // `ahead` bytes where it has to read.
    std::span<const std::uint8_t> bytesAt(Window& window, std::int64_t at, std::size_t length,
                                          std::size_t ahead = 0) const;
    Header readHeader(Window& window, std::int64_t at, std::size_t ahead = 0) const;
    WorkerPool& workers();
    void index();
    // Reads the index's window from `at` on, `fill` its length: doubled where the walk goes on close to where the
    // last read ended, small again where it jumped further.
    void fillIndexWindow(std::int64_t at, std::size_t& fill);
    void readOne(const Request& request);
    // Decodes the image's bytes [offset, end) into `out`, walking the records from `place` on (the stored bytes end
    // by `fileEnd`), and gives their EDC from zero.
    std::uint32_t decodePart(Checkpoint place, std::int64_t offset, std::int64_t end, std::int64_t fileEnd,
                             std::uint8_t* out, Slot& slot) const;
    // Adds the read to the parts of the image read so far, and checks the EDC the file ends with once they cover it.
    void noteRead(const Request& request);
    void cover(std::int64_t start, std::int64_t end, std::uint32_t edc);
    // The EDC of some bytes and `length` zero bytes after them.
    std::uint32_t shiftBy(std::uint32_t edc, std::uint64_t length) const;
    std::uint32_t edcOver(std::span<const std::uint8_t> bytes, std::uint32_t edc);

    // What a run of `length` bytes does to the EDC of the bytes before it (the run's own EDC aside): the EDC of the
    // bytes and the run is apply(EDC of the bytes) ^ EDC of the run from zero.
    class EdcShift {
    public:
        explicit EdcShift(std::size_t length);
        std::uint32_t apply(std::uint32_t edc) const;

    private:
        std::array<std::array<std::uint32_t, 256>, 4> m_parts{};
    };
    [[noreturn]] void damaged(const std::string& why) const;

    File m_file;
    std::int64_t m_fileSize = 0;
    std::int64_t m_size = 0;
    Summary m_summary;
    std::vector<Checkpoint> m_checkpoints;

    std::int64_t m_endAt = 0;  // where the end marker's header starts in the file

    std::mutex m_turn;
    Window m_window;  // the index's
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_partEdcs;
    std::vector<Part> m_parts;
    std::unique_ptr<WorkerPool> m_workers;
    // The parts of the image read so far, each with the EDC of its bytes from zero, joined where they meet.
    struct Covered {
        std::int64_t end;
        std::uint32_t edc;
    };
    std::map<std::int64_t, Covered> m_covered;
    std::uint32_t m_requestEdc = 0;  // of the bytes of the read under way, from zero
    bool m_edcDone = false;          // checked, or given up on reads all over the image
    std::array<std::array<std::uint32_t, 32>, 48> m_powers{};
    EdcShift m_pastChunk;
    EdcShift m_past2352;
    EdcShift m_past2336;
    std::vector<std::uint32_t> m_chunkEdcs;
};

}  // namespace tolvane::engine::ecm
