/*
 * Wraps an OpenSSL digest context: the constructor starts it, update feeds it and finish closes
 * it. A finished object takes no more data, so each digest needs a new Sha1.
 */
#include "engine/chd/Sha1.h"

#include <openssl/evp.h>

#include "engine/io/Error.h"

namespace tolvane::engine::chd {

Sha1::Sha1() : m_context(EVP_MD_CTX_new()) {
    if (m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(m_context);
        throw EngineError("There is not enough memory to compute a SHA-1.");
    }
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(m_context);
}

void Sha1::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
        EVP_DigestUpdate(m_context, bytes.data(), bytes.size());
    }
}

Sha1Digest Sha1::finish() {
    Sha1Digest digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &length);
    return digest;
}

Sha1Digest sha1Of(std::span<const std::uint8_t> bytes) {
    Sha1 sha1;
    sha1.update(bytes);
    return sha1.finish();
}

}  // namespace tolvane::engine::chd
