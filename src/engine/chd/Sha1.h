/*
 * Declares an incremental SHA-1 and a one-call form for bytes already in memory.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Declared here so that includers need no OpenSSL headers.
struct evp_md_ctx_st;

namespace tolvane::engine::chd {

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 through OpenSSL, fed in pieces.
class Sha1 {
public:
    Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    Sha1(Sha1&&) = delete;
    Sha1& operator=(Sha1&&) = delete;
    ~Sha1();

    void update(std::span<const std::uint8_t> bytes);
    Sha1Digest finish();

private:
    // Owned; a copy would free it twice.
    evp_md_ctx_st* m_context;
};

Sha1Digest sha1Of(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::engine::chd
