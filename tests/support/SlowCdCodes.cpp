#include "support/SlowCdCodes.h"

#include <algorithm>
#include <cstring>

#include "support/TestFiles.h"

namespace tolvane::testing::cd {

namespace {

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1: polynomials over GF(2) multiplied, then reduced.
std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (((b >> bit) & 1U) != 0) {
            product ^= static_cast<unsigned>(a) << bit;
        }
    }
    for (int bit = 14; bit >= 8; --bit) {
        if (((product >> bit) & 1U) != 0) {
            product ^= 0x11DU << (bit - 8);
        }
    }
    return static_cast<std::uint8_t>(product);
}

std::uint8_t alphaPower(int exponent) {
    std::uint8_t x = 1;
    for (int i = 0; i < exponent; ++i) {
        x = gfMultiply(x, 2);
    }
    return x;
}

std::uint8_t gfInverse(std::uint8_t x) {
    for (unsigned y = 1; y < 256; ++y) {
        if (gfMultiply(x, static_cast<std::uint8_t>(y)) == 1) {
            return static_cast<std::uint8_t>(y);
        }
    }
    return 0;
}

// The 1170 words S(0..1169) from the header on, one byte plane of them: plane 0 holds byte 12 + 2n, plane 1 the
// byte after it.
struct Words {
    std::array<std::array<std::uint8_t, 1170>, 2> plane{};
};

Words wordsOf(const Sector& sector, bool addressAsZeros) {
    Words words;
    for (std::size_t n = 0; n < 1170; ++n) {
        for (std::size_t b = 0; b < 2; ++b) {
            const std::size_t at = 12 + 2 * n + b;
            words.plane[b][n] = (addressAsZeros && at < 16) ? 0 : sector[at];
        }
    }
    return words;
}

// P vector Np: S(43 Mp + Np) for Mp = 0..25; Q vector Nq: S((44 Mq + 43 Nq) mod 1118) for Mq = 0..42, then
// S(1118 + Nq) and S(1144 + Nq).
std::size_t pWord(std::size_t np, std::size_t mp) {
    return 43 * mp + np;
}
std::size_t qWord(std::size_t nq, std::size_t mq) {
    if (mq < 43) {
        return (44 * mq + 43 * nq) % 1118;
    }
    return 1118 + 26 * (mq - 43) + nq;
}

// Both check rows of a vector of n entries: [1 ... 1] and [a^(n-1) ... a 1].
std::array<std::uint8_t, 2> syndromes(const std::vector<std::uint8_t>& vector) {
    std::array<std::uint8_t, 2> s{};
    const int n = static_cast<int>(vector.size());
    for (int i = 0; i < n; ++i) {
        s[0] ^= vector[i];
        s[1] ^= gfMultiply(alphaPower(n - 1 - i), vector[i]);
    }
    return s;
}

// The two parity entries that make the vector (data..., p0, p1) a code word: with the parity zero the syndromes
// are (A, B); then p0 + p1 = A and a p0 + p1 = B.
std::array<std::uint8_t, 2> solve(std::vector<std::uint8_t> vector) {
    vector.push_back(0);
    vector.push_back(0);
    const auto [a, b] = syndromes(vector);
    const std::uint8_t p0 = gfMultiply(static_cast<std::uint8_t>(a ^ b), gfInverse(alphaPower(1) ^ 1));
    return {p0, static_cast<std::uint8_t>(a ^ p0)};
}

void putBcd(Sector& sector, std::size_t at, std::int64_t value) {
    sector[at] = static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

std::array<std::uint8_t, 4> slowEdc(const std::uint8_t* bytes, std::size_t count) {
    // The bytes as a bit sequence, each byte least significant bit first, the first bit the highest power; the
    // remainder of that times x^32 divided by P(x). Its bits follow the data in the same order, so x^0 lands in
    // the most significant bit of the last byte.
    constexpr std::uint64_t kP = 0x18001801BULL;  // (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1)
    std::uint64_t remainder = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            remainder = (remainder << 1) | ((bytes[i] >> bit) & 1U);
            if (((remainder >> 32) & 1U) != 0) {
                remainder ^= kP;
            }
        }
    }
    for (int zero = 0; zero < 32; ++zero) {
        remainder <<= 1;
        if (((remainder >> 32) & 1U) != 0) {
            remainder ^= kP;
        }
    }
    std::array<std::uint8_t, 4> out{};
    for (int j = 0; j < 32; ++j) {
        const int power = 31 - j;
        if (((remainder >> power) & 1U) != 0) {
            out[j / 8] = static_cast<std::uint8_t>(out[j / 8] | (1U << (j % 8)));
        }
    }
    return out;
}

std::array<std::uint8_t, 276> slowParity(const Sector& sector, bool addressAsZeros) {
    Sector work = sector;
    Words words = wordsOf(work, addressAsZeros);
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t np = 0; np < 43; ++np) {
            std::vector<std::uint8_t> vector;
            for (std::size_t mp = 0; mp < 24; ++mp) {
                vector.push_back(words.plane[b][pWord(np, mp)]);
            }
            const auto p = solve(vector);
            words.plane[b][pWord(np, 24)] = p[0];
            words.plane[b][pWord(np, 25)] = p[1];
        }
        // Q covers P, so it is worked out once P is in place.
        for (std::size_t nq = 0; nq < 26; ++nq) {
            std::vector<std::uint8_t> vector;
            for (std::size_t mq = 0; mq < 43; ++mq) {
                vector.push_back(words.plane[b][qWord(nq, mq)]);
            }
            const auto q = solve(vector);
            words.plane[b][qWord(nq, 43)] = q[0];
            words.plane[b][qWord(nq, 44)] = q[1];
        }
    }
    std::array<std::uint8_t, 276> parity{};
    for (std::size_t n = 1032; n < 1170; ++n) {
        for (std::size_t b = 0; b < 2; ++b) {
            parity[2 * (n - 1032) + b] = words.plane[b][n];
        }
    }
    return parity;
}

bool slowSyndromesZero(const Sector& sector, bool addressAsZeros) {
    const Words words = wordsOf(sector, addressAsZeros);
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t np = 0; np < 43; ++np) {
            std::vector<std::uint8_t> vector;
            for (std::size_t mp = 0; mp < 26; ++mp) {
                vector.push_back(words.plane[b][pWord(np, mp)]);
            }
            if (syndromes(vector) != std::array<std::uint8_t, 2>{}) {
                return false;
            }
        }
        for (std::size_t nq = 0; nq < 26; ++nq) {
            std::vector<std::uint8_t> vector;
            for (std::size_t mq = 0; mq < 45; ++mq) {
                vector.push_back(words.plane[b][qWord(nq, mq)]);
            }
            if (syndromes(vector) != std::array<std::uint8_t, 2>{}) {
                return false;
            }
        }
    }
    return true;
}

Sector buildSector(Layout layout, std::int64_t index, std::uint32_t seed) {
    Sector sector{};
    sector[0] = 0x00;
    for (std::size_t i = 1; i < 11; ++i) {
        sector[i] = 0xFF;
    }
    sector[11] = 0x00;
    const std::int64_t frames = index + 150;
    putBcd(sector, 12, frames / 75 / 60);
    putBcd(sector, 13, frames / 75 % 60);
    putBcd(sector, 14, frames % 75);
    const Bytes data = randomBytes(2324, seed);
    if (layout == Layout::Mode1) {
        sector[15] = 1;
        std::memcpy(sector.data() + 16, data.data(), 2048);
        const auto edc = slowEdc(sector.data(), 2064);
        std::memcpy(sector.data() + 2064, edc.data(), 4);
        const auto parity = slowParity(sector, false);
        std::memcpy(sector.data() + 2076, parity.data(), parity.size());
        return sector;
    }
    sector[15] = 2;
    // Subheader: file, channel, submode (data, and the form bit for Form 2), coding information; twice.
    const bool form2 = layout != Layout::Form1;
    const std::array<std::uint8_t, 4> subheader = {1, 0, static_cast<std::uint8_t>(form2 ? 0x28 : 0x08), 0};
    std::memcpy(sector.data() + 16, subheader.data(), 4);
    std::memcpy(sector.data() + 20, subheader.data(), 4);
    if (layout == Layout::Form1) {
        std::memcpy(sector.data() + 24, data.data(), 2048);
        const auto edc = slowEdc(sector.data() + 16, 2056);
        std::memcpy(sector.data() + 2072, edc.data(), 4);
        const auto parity = slowParity(sector, true);
        std::memcpy(sector.data() + 2076, parity.data(), parity.size());
        return sector;
    }
    std::memcpy(sector.data() + 24, data.data(), 2324);
    if (layout == Layout::Form2WithEdc) {
        const auto edc = slowEdc(sector.data() + 16, 2332);
        std::memcpy(sector.data() + 2348, edc.data(), 4);
    }
    return sector;
}

std::vector<std::uint8_t> joinSectors(const std::vector<Sector>& sectors) {
    std::vector<std::uint8_t> image;
    image.reserve(sectors.size() * 2352);
    for (const Sector& sector : sectors) {
        image.insert(image.end(), sector.begin(), sector.end());
    }
    return image;
}

std::vector<std::uint8_t> regenerated(std::vector<std::uint8_t> image) {
    static constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (std::size_t at = 0; at + 2352 <= image.size(); at += 2352) {
        Sector sector;
        std::memcpy(sector.data(), image.data() + at, sector.size());
        if (!std::equal(kSync.begin(), kSync.end(), sector.begin())) {
            continue;
        }
        const bool subheaders = std::memcmp(sector.data() + 16, sector.data() + 20, 4) == 0;
        if (sector[15] == 1) {
            const auto edc = slowEdc(sector.data(), 2064);
            std::memcpy(sector.data() + 2064, edc.data(), 4);
            std::fill(sector.begin() + 2068, sector.begin() + 2076, std::uint8_t{0});
            const auto parity = slowParity(sector, false);
            std::memcpy(sector.data() + 2076, parity.data(), parity.size());
        } else if (sector[15] == 2 && subheaders && (sector[18] & 0x20) == 0) {
            const auto edc = slowEdc(sector.data() + 16, 2056);
            std::memcpy(sector.data() + 2072, edc.data(), 4);
            const auto parity = slowParity(sector, true);
            std::memcpy(sector.data() + 2076, parity.data(), parity.size());
        } else if (sector[15] == 2 && subheaders && (sector[2348] | sector[2349] | sector[2350] | sector[2351]) != 0) {
            const auto edc = slowEdc(sector.data() + 16, 2332);
            std::memcpy(sector.data() + 2348, edc.data(), 4);
        }
        std::memcpy(image.data() + at, sector.data(), sector.size());
    }
    return image;
}

}  // namespace tolvane::testing::cd
