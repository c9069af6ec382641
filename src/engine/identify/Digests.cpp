/*
 * Computes several checksums of the same bytes side by side. A DigestState starts its contexts
 * when built, takes bytes through update one hash at a time, and gives all results in finish. Each
 * hash must be fed the same bytes in order.
 */
#include "engine/identify/Digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "engine/delta/Crc32.h"

namespace tolvane::engine::identification {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Throws on failure; the smart pointer then frees a context already allocated.
Context started(const EVP_MD* md) {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        throw std::runtime_error("OpenSSL could not start a digest");
    }
    return context;
}

template <std::size_t N>
void finished(EVP_MD_CTX* context, std::array<std::uint8_t, N>& out) {
    unsigned length = 0;
    // OpenSSL writes the digest's full length, so it goes into a buffer big enough for any digest
    // and is copied out only once the length is known to be N.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != N) {
        throw std::runtime_error("OpenSSL could not finish a digest");
    }
    std::copy_n(digest.begin(), N, out.begin());
}

}  // namespace

// sha256 stays null unless the constructor was asked for it.
struct DigestState::Contexts {
    engine::Crc32 crc;
    Context md5;
    Context sha1;
    Context sha256;
};

DigestState::DigestState(bool sha256) : m_contexts(std::make_unique<Contexts>()), m_sha256(sha256) {
    m_contexts->md5 = started(EVP_md5());
    m_contexts->sha1 = started(EVP_sha1());
    if (sha256) {
        m_contexts->sha256 = started(EVP_sha256());
    }
}

// These are defaulted here because unique_ptr needs Contexts complete to destroy it.
DigestState::DigestState(DigestState&&) noexcept = default;
DigestState& DigestState::operator=(DigestState&&) noexcept = default;
DigestState::~DigestState() = default;

// Different kinds touch separate members, so they can run at once; two calls for the same kind
// must not overlap.
void DigestState::update(Kind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case Crc32:
            m_contexts->crc.update(bytes);
            // The size rides with the CRC-32, which every state has.
            m_size += bytes.size();
            break;
        case Md5:
            EVP_DigestUpdate(m_contexts->md5.get(), bytes.data(), bytes.size());
            break;
        case Sha1:
            EVP_DigestUpdate(m_contexts->sha1.get(), bytes.data(), bytes.size());
            break;
        case Sha256:
            // An unwanted SHA-256 is skipped, so callers may feed all four kinds regardless.
            if (m_sha256) {
                EVP_DigestUpdate(m_contexts->sha256.get(), bytes.data(), bytes.size());
            }
            break;
    }
}

// Finalising ends the OpenSSL contexts, so call this once, after the last update.
Digests DigestState::finish() {
    Digests digests;
    digests.size = m_size;
    digests.crc32 = m_contexts->crc.value();
    finished(m_contexts->md5.get(), digests.md5);
    finished(m_contexts->sha1.get(), digests.sha1);
    if (m_sha256) {
        digests.sha256.emplace();
        finished(m_contexts->sha256.get(), *digests.sha256);
    }
    return digests;
}

void releaseThreadState() {
    OPENSSL_thread_stop();
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3f gives "3f".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string crcHex(std::uint32_t crc) {
    // Eight digits and the terminating null; leading zeros are kept, so 0x1a2b gives "00001a2b".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

}  // namespace tolvane::engine::identification
