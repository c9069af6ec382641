#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tolvane::engine::identification {

// The checksums of one file, as DATs list them.
struct Digests {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 20> sha1{};
    std::optional<std::array<std::uint8_t, 32>> sha256;  // only where a DAT of the run lists one
};

// The hashes a DAT lists, each one running state fed on its own, so that the hashes of one stretch of bytes can be
// spread over several cores: CRC-32 by ISA-L's folding code, MD5, SHA-1 and SHA-256 by OpenSSL.
class DigestState {
public:
    enum Kind : unsigned { Crc32 = 0, Md5 = 1, Sha1 = 2, Sha256 = 3 };
    static constexpr unsigned kKinds = 4;

    explicit DigestState(bool sha256);
    DigestState(DigestState&&) noexcept;
    DigestState& operator=(DigestState&&) noexcept;
    DigestState(const DigestState&) = delete;
    DigestState& operator=(const DigestState&) = delete;
    ~DigestState();

    bool has(Kind kind) const { return kind != Sha256 || m_sha256; }
    // Feeds the bytes to one hash; the hashes of one state may be fed at once from different threads.
    void update(Kind kind, std::span<const std::uint8_t> bytes);
    Digests finish();

private:
    struct Contexts;
    std::unique_ptr<Contexts> m_contexts;
    bool m_sha256;
    std::uint64_t m_size = 0;
};

// Frees what OpenSSL keeps for the calling thread, for a thread that hashed and lives on (one of the shared pool's),
// which OpenSSL would otherwise free only when the thread ends.
void releaseThreadState();

// Lower-case hexadecimal, as DATs write checksums.
std::string hexText(std::span<const std::uint8_t> bytes);
std::string crcHex(std::uint32_t crc);

}  // namespace tolvane::engine::identification
