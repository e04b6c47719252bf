#include "auth/toolkit/bignum.h"

#include <array>
#include <cstring>
#include <utility>

#include "auth/toolkit/wipe.h"

namespace toolkit {
namespace {

constexpr unsigned W = kLimbBits;

inline Limb lo(DoubleLimb v) { return static_cast<Limb>(v); }
inline Limb hi(DoubleLimb v) { return static_cast<Limb>(v >> W); }

std::size_t significantLimbs(const Limb* a, std::size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

int compare(const Limb* a, const Limb* b, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

Limb subtract(Limb* a, const Limb* b, std::size_t n) {
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb d = static_cast<DoubleLimb>(a[i]) - b[i] - borrow;
        a[i] = lo(d);
        borrow = hi(d) != 0 ? 1 : 0;
    }
    return borrow;
}

unsigned leadingZeros(Limb v) {
    unsigned n = 0;
    for (Limb bit = static_cast<Limb>(Limb{1} << (W - 1)); bit != 0 && (v & bit) == 0; bit = static_cast<Limb>(bit >> 1)) ++n;
    return n;
}

// ---- schoolbook product and remainder (Knuth, algorithm D) ----

void multiply(Limb* r, const Limb* a, const Limb* b, std::size_t n) {
    for (std::size_t i = 0; i < 2 * n; ++i) r[i] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Limb carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            DoubleLimb p = static_cast<DoubleLimb>(a[j]) * b[i] + r[i + j] + carry;
            r[i + j] = lo(p);
            carry = hi(p);
        }
        r[i + n] = carry;
    }
}

// rem (vl limbs) = u mod v, with v[vl - 1] != 0 and ul <= 2 * kMaxLimbs.
void remainder(Limb* rem, const Limb* u, std::size_t ul, const Limb* v, std::size_t vl) {
    ul = significantLimbs(u, ul);
    if (ul < vl || (ul == vl && compare(u, v, vl) < 0)) {
        for (std::size_t i = 0; i < vl; ++i) rem[i] = i < ul ? u[i] : 0;
        return;
    }
    if (vl == 1) {
        DoubleLimb r = 0;
        for (std::size_t i = ul; i-- > 0;) r = ((r << W) | u[i]) % v[0];
        rem[0] = lo(r);
        return;
    }
    Limb vn[kMaxLimbs];
    Limb un[2 * kMaxLimbs + 1];
    unsigned s = leadingZeros(v[vl - 1]);
    if (s == 0) {
        std::memcpy(vn, v, vl * sizeof(Limb));
        std::memcpy(un, u, ul * sizeof(Limb));
        un[ul] = 0;
    } else {
        for (std::size_t i = vl - 1; i > 0; --i) vn[i] = static_cast<Limb>(v[i] << s | v[i - 1] >> (W - s));
        vn[0] = static_cast<Limb>(v[0] << s);
        un[ul] = static_cast<Limb>(u[ul - 1] >> (W - s));
        for (std::size_t i = ul - 1; i > 0; --i) un[i] = static_cast<Limb>(u[i] << s | u[i - 1] >> (W - s));
        un[0] = static_cast<Limb>(u[0] << s);
    }
    const Limb top = vn[vl - 1];
    const Limb next = vn[vl - 2];
    for (std::size_t j = ul - vl + 1; j-- > 0;) {
        DoubleLimb num = static_cast<DoubleLimb>(un[j + vl]) << W | un[j + vl - 1];
        DoubleLimb qhat = num / top;
        DoubleLimb rhat = num - qhat * top;
        while (hi(qhat) != 0 || qhat * next > (rhat << W | un[j + vl - 2])) {
            --qhat;
            rhat += top;
            if (hi(rhat) != 0) break;
        }
        Limb borrow = 0;
        Limb carry = 0;
        for (std::size_t i = 0; i < vl; ++i) {
            DoubleLimb p = qhat * vn[i] + carry;
            carry = hi(p);
            DoubleLimb d = static_cast<DoubleLimb>(un[i + j]) - lo(p) - borrow;
            un[i + j] = lo(d);
            borrow = hi(d) != 0 ? 1 : 0;
        }
        DoubleLimb d = static_cast<DoubleLimb>(un[j + vl]) - carry - borrow;
        un[j + vl] = lo(d);
        if (hi(d) != 0) {  // estimate one too large: add the divisor back
            Limb c = 0;
            for (std::size_t i = 0; i < vl; ++i) {
                DoubleLimb sum = static_cast<DoubleLimb>(un[i + j]) + vn[i] + c;
                un[i + j] = lo(sum);
                c = hi(sum);
            }
            un[j + vl] = static_cast<Limb>(un[j + vl] + c);
        }
    }
    if (s == 0) {
        std::memcpy(rem, un, vl * sizeof(Limb));
    } else {
        for (std::size_t i = 0; i < vl; ++i) rem[i] = static_cast<Limb>(un[i] >> s | un[i + 1] << (W - s));
    }
    secureWipe(un, sizeof un);
}

// x^e mod m by square and multiply with a plain product and remainder: best for short exponents,
// and the only way for an even modulus.
void plainExp(Limb* out, const Limb* x, std::span<const std::uint16_t> e, unsigned ebits, const Limb* m,
              std::size_t n) {
    Limb base[kMaxLimbs];
    Limb acc[kMaxLimbs];
    Limb wide[2 * kMaxLimbs];
    remainder(base, x, n, m, n);
    std::memcpy(acc, base, n * sizeof(Limb));
    for (unsigned bit = ebits - 1; bit-- > 0;) {
        multiply(wide, acc, acc, n);
        remainder(acc, wide, 2 * n, m, n);
        if ((e[bit / 16] >> (bit % 16)) & 1) {
            multiply(wide, acc, base, n);
            remainder(acc, wide, 2 * n, m, n);
        }
    }
    std::memcpy(out, acc, n * sizeof(Limb));
    secureWipe(base, sizeof base);
    secureWipe(acc, sizeof acc);
    secureWipe(wide, sizeof wide);
}

// ---- Montgomery arithmetic with the limb count fixed at compile time ----

Limb montgomeryFactor(Limb m0) {
    // Newton's iteration for m0^-1 mod 2^W; each step doubles the correct low bits.
    Limb inv = m0;
    for (unsigned bits = 3; bits < W; bits *= 2) inv = static_cast<Limb>(inv * static_cast<Limb>(2 - static_cast<Limb>(m0 * inv)));
    return static_cast<Limb>(0 - inv);
}

template <std::size_t NL>
inline void montMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0) {
    Limb t[NL + 2] = {};
    for (std::size_t i = 0; i < NL; ++i) {
        Limb carry = 0;
        const Limb bi = b[i];
        for (std::size_t j = 0; j < NL; ++j) {
            DoubleLimb p = static_cast<DoubleLimb>(a[j]) * bi + t[j] + carry;
            t[j] = lo(p);
            carry = hi(p);
        }
        DoubleLimb s = static_cast<DoubleLimb>(t[NL]) + carry;
        t[NL] = lo(s);
        t[NL + 1] = hi(s);
        const Limb q = static_cast<Limb>(static_cast<DoubleLimb>(t[0]) * n0);
        DoubleLimb p = static_cast<DoubleLimb>(q) * m[0] + t[0];
        carry = hi(p);
        for (std::size_t j = 1; j < NL; ++j) {
            p = static_cast<DoubleLimb>(q) * m[j] + t[j] + carry;
            t[j - 1] = lo(p);
            carry = hi(p);
        }
        s = static_cast<DoubleLimb>(t[NL]) + carry;
        t[NL - 1] = lo(s);
        t[NL] = static_cast<Limb>(t[NL + 1] + hi(s));
    }
    if (t[NL] != 0 || compare(t, m, NL) >= 0) subtract(t, m, NL);
    for (std::size_t i = 0; i < NL; ++i) r[i] = t[i];
    secureWipe(t, sizeof t);
}

// x = 2x mod m, for x < m.
template <std::size_t NL>
inline void doubleMod(Limb* x, const Limb* m) {
    Limb carry = 0;
    for (std::size_t i = 0; i < NL; ++i) {
        Limb next = static_cast<Limb>(x[i] >> (W - 1));
        x[i] = static_cast<Limb>(x[i] << 1 | carry);
        carry = next;
    }
    if (carry != 0 || compare(x, m, NL) >= 0) subtract(x, m, NL);
}

// R^2 mod m with R = 2^(W * NL): 2^b mod m from the modulus itself, doublings up to R * 2^j, then
// Montgomery squarings, each of which doubles the exponent of 2 above R.
template <std::size_t NL>
void montgomerySquare(Limb* rr, const Limb* m, Limb n0, unsigned mbits) {
    for (std::size_t i = 0; i < NL; ++i) rr[i] = static_cast<Limb>(~m[i]);
    for (std::size_t i = 0; i < NL; ++i) {
        if (++rr[i] != 0) break;
    }
    const unsigned total = W * NL;
    if (mbits < total) {
        std::size_t full = mbits / W;
        unsigned part = mbits % W;
        if (part != 0) rr[full] = static_cast<Limb>(rr[full] & ((Limb{1} << part) - 1));
        for (std::size_t i = full + (part != 0 ? 1 : 0); i < NL; ++i) rr[i] = 0;
    }
    if (compare(rr, m, NL) >= 0) subtract(rr, m, NL);
    unsigned odd = total;
    unsigned squarings = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++squarings;
    }
    for (unsigned d = 0; d < total - mbits + odd; ++d) doubleMod<NL>(rr, m);
    for (unsigned s = 0; s < squarings; ++s) montMul<NL>(rr, rr, rr, m, n0);
}

template <std::size_t NL>
void montExp(Limb* out, const Limb* x, std::span<const std::uint16_t> e, unsigned ebits, const Limb* m,
             unsigned mbits) {
    const Limb n0 = montgomeryFactor(m[0]);
    Limb rr[NL];
    Limb xm[NL];
    Limb acc[NL];
    montgomerySquare<NL>(rr, m, n0, mbits);
    montMul<NL>(xm, x, rr, m, n0);
    std::memcpy(acc, xm, sizeof acc);
    for (unsigned bit = ebits - 1; bit-- > 0;) {
        montMul<NL>(acc, acc, acc, m, n0);
        if ((e[bit / 16] >> (bit % 16)) & 1) montMul<NL>(acc, acc, xm, m, n0);
    }
    Limb one[NL] = {1};
    montMul<NL>(out, acc, one, m, n0);
    secureWipe(xm, sizeof xm);
    secureWipe(acc, sizeof acc);
}

using MontExpFn = void (*)(Limb*, const Limb*, std::span<const std::uint16_t>, unsigned, const Limb*, unsigned);

template <std::size_t... I>
constexpr std::array<MontExpFn, sizeof...(I)> makeTable(std::index_sequence<I...>) {
    return {&montExp<I + 1>...};
}
constexpr auto kMontExp = makeTable(std::make_index_sequence<kMaxLimbs>{});

unsigned exponentBits(std::span<const std::uint16_t> e) {
    for (std::size_t i = e.size(); i-- > 0;) {
        if (e[i] != 0) {
            unsigned b = 16;
            while (((e[i] >> (b - 1)) & 1) == 0) --b;
            return static_cast<unsigned>(i * 16 + b);
        }
    }
    return 0;
}

}  // namespace

bool numberFromWords(Number& out, std::span<const std::uint16_t> words) {
    std::memset(&out, 0, sizeof out);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::size_t bit = i * 16;
        if (bit / W >= kMaxLimbs) {
            if (words[i] != 0) return false;
            continue;
        }
        out.w[bit / W] = static_cast<Limb>(out.w[bit / W] | static_cast<Limb>(static_cast<DoubleLimb>(words[i]) << (bit % W)));
    }
    return true;
}

bool numberFromBytes(Number& out, std::span<const std::uint8_t> bytes) {
    std::memset(&out, 0, sizeof out);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::size_t bit = i * 8;
        if (bit / W >= kMaxLimbs) {
            if (bytes[i] != 0) return false;
            continue;
        }
        out.w[bit / W] = static_cast<Limb>(out.w[bit / W] | static_cast<Limb>(static_cast<DoubleLimb>(bytes[i]) << (bit % W)));
    }
    return true;
}

void numberToBytes(const Number& n, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::size_t bit = i * 8;
        out[i] = bit / W < kMaxLimbs ? static_cast<std::uint8_t>(n.w[bit / W] >> (bit % W)) : 0;
    }
}

unsigned bitLength(const Number& n) {
    std::size_t limbs = significantLimbs(n.w, kMaxLimbs);
    if (limbs == 0) return 0;
    return static_cast<unsigned>(limbs * W - leadingZeros(n.w[limbs - 1]));
}

bool modExp(Number& out, const Number& x, std::span<const std::uint16_t> e, const Number& n) {
    std::memset(&out, 0, sizeof out);
    const std::size_t nl = significantLimbs(n.w, kMaxLimbs);
    if (nl == 0) return false;
    const unsigned ebits = exponentBits(e);
    if (ebits == 0) {  // x^0 = 1, and everything is 0 modulo 1
        out.w[0] = bitLength(n) > 1 ? 1 : 0;
        return true;
    }
    const bool odd = (n.w[0] & 1) != 0;
    if (!odd || ebits <= 4) {
        plainExp(out.w, x.w, e, ebits, n.w, nl);
        return true;
    }
    // Montgomery wants the base below R; a larger one is brought down first.
    Limb base[kMaxLimbs];
    if (significantLimbs(x.w, kMaxLimbs) > nl) {
        remainder(base, x.w, kMaxLimbs, n.w, nl);
    } else {
        std::memcpy(base, x.w, nl * sizeof(Limb));
    }
    kMontExp[nl - 1](out.w, base, e, ebits, n.w, bitLength(n));
    secureWipe(base, sizeof base);
    return true;
}

}  // namespace toolkit
