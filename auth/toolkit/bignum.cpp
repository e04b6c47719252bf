/*
 * Raises numbers to a power modulo n and converts them from and to little-endian words and bytes,
 * with the lowest limb first throughout. modExp chooses the path: an even modulus goes to
 * plainExp, which multiplies and divides, an odd one through kMontExp to the montExp built for its
 * limb count. That one brings the base into Montgomery form, squares and multiplies there with
 * montColumns, and leaves the form through redc. The constants of the last odd modulus stay in
 * cachedContext, which has no lock, so calls must not overlap on several threads.
 */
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
        // A negative difference wraps in the double limb and leaves its high half non-zero; that
        // is the borrow.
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
    // r is cleared before a and b are read, so it must not overlap them.
    for (std::size_t i = 0; i < 2 * n; ++i) r[i] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Limb carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The sum cannot overflow: with B = 2^W its largest value is (B - 1)^2 + 2(B - 1) =
            // B^2 - 1.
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
    // A one-limb divisor lacks the second limb that the estimate below reads as vn[vl - 2]. r
    // stays below v[0], so the shifted value fits a double limb.
    if (vl == 1) {
        DoubleLimb r = 0;
        for (std::size_t i = ul; i-- > 0;) r = ((r << W) | u[i]) % v[0];
        rem[0] = lo(r);
        return;
    }
    Limb vn[kMaxLimbs];
    Limb un[2 * kMaxLimbs + 1];
    // Both numbers are shifted until the divisor's top bit is set, which keeps the quotient
    // estimate close; the remainder is shifted back at the end. s = 0 is split off because a right
    // shift by all W bits is undefined when a limb is as wide as int or wider.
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
        // Corrects the estimate with the divisor's second limb. In decimal, 412 by 59: 41 / 5
        // gives 8, 8 * 9 > 12 lowers it to 7, 7 * 9 > 62 lowers it to 6, and rhat is then 11. Once
        // rhat needs a second limb the test can no longer hold and its shift would overflow, hence
        // the break.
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
            // After a negative result the top limb is all ones; the carry c is 1 and wraps it back
            // to 0.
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
    // acc starts as the base and so accounts for the top exponent bit; the loop begins below it,
    // and ebits must be at least 1. For e = 5, binary 101: square to x^2, then square to x^4 and
    // multiply to x^5.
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
    // An odd m0 is its own inverse modulo 8, hence 3 bits at the start. For m0 = 3 the first step
    // gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1 modulo 64: six bits.
    for (unsigned bits = 3; bits < W; bits *= 2) inv = static_cast<Limb>(inv * static_cast<Limb>(2 - static_cast<Limb>(m0 * inv)));
    return static_cast<Limb>(0 - inv);
}

// a * b / R mod m. The product and the reduction run in one pass with two carry chains, which keeps
// the multiplier busy; t is caller scratch of NL + 1 limbs, wiped by the caller.
template <std::size_t NL>
inline void montMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, Limb* t) {
    for (std::size_t i = 0; i <= NL; ++i) t[i] = 0;
    for (std::size_t i = 0; i < NL; ++i) {
        const Limb bi = b[i];
        DoubleLimb p = static_cast<DoubleLimb>(a[0]) * bi + t[0];
        // q makes the low limb of lo(p) + q * m[0] zero. That limb is dropped and the inner loop
        // stores one place lower, which is the division by 2^W.
        const Limb q = static_cast<Limb>(static_cast<DoubleLimb>(lo(p)) * n0);
        DoubleLimb s = static_cast<DoubleLimb>(q) * m[0] + lo(p);
        Limb c1 = hi(p);
        Limb c2 = hi(s);
        for (std::size_t j = 1; j < NL; ++j) {
            p = static_cast<DoubleLimb>(a[j]) * bi + t[j] + c1;
            c1 = hi(p);
            s = static_cast<DoubleLimb>(q) * m[j] + lo(p) + c2;
            c2 = hi(s);
            t[j - 1] = lo(s);
        }
        const DoubleLimb top = static_cast<DoubleLimb>(t[NL]) + c1 + c2;
        t[NL - 1] = lo(top);
        t[NL] = hi(top);
    }
    // For a * b < R * m the result is below 2m, so one subtraction is enough. r is written last
    // and may be the same array as a or b.
    if (t[NL] != 0 || compare(t, m, NL) >= 0) subtract(t, m, NL);
    for (std::size_t i = 0; i < NL; ++i) r[i] = t[i];
}

// Montgomery reduction of the 2 * NL limbs in T: r = T / R mod m. T is consumed.
template <std::size_t NL>
inline void redc(Limb* r, Limb* T, const Limb* m, Limb n0) {
    Limb over = 0;
    for (std::size_t i = 0; i < NL; ++i) {
        const Limb q = static_cast<Limb>(static_cast<DoubleLimb>(T[i]) * n0);
        Limb carry = 0;
        for (std::size_t j = 0; j < NL; ++j) {
            DoubleLimb p = static_cast<DoubleLimb>(q) * m[j] + T[i + j] + carry;
            T[i + j] = lo(p);
            carry = hi(p);
        }
        DoubleLimb s = static_cast<DoubleLimb>(T[i + NL]) + carry + over;
        T[i + NL] = lo(s);
        over = hi(s);
    }
    if (over != 0 || compare(T + NL, m, NL) >= 0) subtract(T + NL, m, NL);
    for (std::size_t i = 0; i < NL; ++i) r[i] = T[NL + i];
}

// a^2 / R mod m: the cross products once, doubled, the squares added, then one reduction.
template <std::size_t NL>
inline void montSquare(Limb* r, const Limb* a, const Limb* m, Limb n0, Limb* T) {
    for (std::size_t i = 0; i < 2 * NL; ++i) T[i] = 0;
    for (std::size_t i = 0; i + 1 < NL; ++i) {
        Limb carry = 0;
        const Limb ai = a[i];
        for (std::size_t j = i + 1; j < NL; ++j) {
            DoubleLimb p = static_cast<DoubleLimb>(ai) * a[j] + T[i + j] + carry;
            T[i + j] = lo(p);
            carry = hi(p);
        }
        T[i + NL] = carry;
    }
    // Doubling cannot push a bit out of the top, since twice the cross products is at most a^2. In
    // decimal, 23 squared: 2 * 3 in the tens is 60, doubled 120, plus 9 and 400 is 529.
    Limb top = 0;
    for (std::size_t i = 0; i < 2 * NL; ++i) {
        const Limb next = static_cast<Limb>(T[i] >> (W - 1));
        T[i] = static_cast<Limb>(T[i] << 1 | top);
        top = next;
    }
    Limb carry = 0;
    for (std::size_t i = 0; i < NL; ++i) {
        const DoubleLimb sq = static_cast<DoubleLimb>(a[i]) * a[i];
        DoubleLimb s = static_cast<DoubleLimb>(T[2 * i]) + lo(sq) + carry;
        T[2 * i] = lo(s);
        s = static_cast<DoubleLimb>(T[2 * i + 1]) + hi(sq) + hi(s);
        T[2 * i + 1] = lo(s);
        carry = hi(s);
    }
    // a is no longer read from here on, so r may be the same array.
    redc<NL>(r, T, m, n0);
}

// Montgomery multiplication column by column (the "FIPS" order): every product of a column goes into
// one three-limb accumulator, so the carries form short chains the processor can overlap.
struct Accumulator {
    DoubleLimb low = 0;
    Limb high = 0;
    inline void add(DoubleLimb p) {
        low += p;
        high = static_cast<Limb>(high + (low < p ? 1 : 0));
    }
    // Hands out the finished column and moves the rest down one limb, where the next column adds
    // to it.
    inline Limb shift() {
        const Limb out = lo(low);
        low = (low >> W) | static_cast<DoubleLimb>(high) << W;
        high = 0;
        return out;
    }
};

// The first loop runs columns 0 to NL - 1 and fixes one q limb in each, the second sums the upper
// columns into t. With Square set b is not read, and products off the middle are added twice: in
// column 4, a[0] * a[4] and a[1] * a[3] count double and a[2] * a[2] once.
template <std::size_t NL, bool Square>
inline void montColumns(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, Limb* q) {
    Accumulator acc;
    for (std::size_t i = 0; i < NL; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!Square) acc.add(static_cast<DoubleLimb>(a[j]) * b[i - j]);
            acc.add(static_cast<DoubleLimb>(q[j]) * m[i - j]);
        }
        if (Square) {
            for (std::size_t j = 0; j < (i + 1) / 2; ++j) {
                const DoubleLimb p = static_cast<DoubleLimb>(a[j]) * a[i - j];
                acc.add(p);
                acc.add(p);
            }
            if (i % 2 == 0) acc.add(static_cast<DoubleLimb>(a[i / 2]) * a[i / 2]);
        } else {
            acc.add(static_cast<DoubleLimb>(a[i]) * b[0]);
        }
        q[i] = static_cast<Limb>(static_cast<DoubleLimb>(lo(acc.low)) * n0);
        acc.add(static_cast<DoubleLimb>(q[i]) * m[0]);
        acc.shift();
    }
    // The result needs its own room: r may be a, and a is read until the last columns.
    Limb t[NL + 1];
    for (std::size_t i = NL; i < 2 * NL; ++i) {
        for (std::size_t j = i - NL + 1; j < NL; ++j) acc.add(static_cast<DoubleLimb>(q[j]) * m[i - j]);
        if (Square) {
            for (std::size_t j = i - NL + 1, k = NL - 1; j < k; ++j, --k) {
                const DoubleLimb p = static_cast<DoubleLimb>(a[j]) * a[k];
                acc.add(p);
                acc.add(p);
            }
            if (i % 2 == 0) acc.add(static_cast<DoubleLimb>(a[i / 2]) * a[i / 2]);
        } else {
            for (std::size_t j = i - NL + 1; j < NL; ++j) acc.add(static_cast<DoubleLimb>(a[j]) * b[i - j]);
        }
        t[i - NL] = acc.shift();
    }
    t[NL] = lo(acc.low);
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
    // x below m keeps 2x below 2m. A bit out of the top means 2x reached R, and the subtraction's
    // borrow cancels it.
    if (carry != 0 || compare(x, m, NL) >= 0) subtract(x, m, NL);
}

// R^2 mod m with R = 2^(W * NL): 2^b mod m from the modulus itself, doublings up to R * 2^j, then
// Montgomery squarings, each of which doubles the exponent of 2 above R.
template <std::size_t NL>
void montgomerySquare(Limb* rr, const Limb* m, Limb n0, unsigned mbits, Limb* t) {
    // Inverting and adding 1 gives R - m; clearing the bits from mbits up leaves 2^mbits - m. For
    // m = 13 that is 16 - 13 = 3.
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
    // For an odd m the difference reaches m just when m is 1, and then becomes 0.
    if (compare(rr, m, NL) >= 0) subtract(rr, m, NL);
    unsigned odd = total;
    unsigned squarings = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++squarings;
    }
    // Takes 2^mbits to R * 2^odd, where total = odd * 2^squarings. A total of 96 splits into 3 and
    // five squarings: the exponent above R goes 3, 6, 12, 24, 48, 96, which is R^2.
    for (unsigned d = 0; d < total - mbits + odd; ++d) doubleMod<NL>(rr, m);
    for (unsigned s = 0; s < squarings; ++s) montSquare<NL>(rr, rr, m, n0, t);
}

// The constants of the last modulus used. The server's key is the same for every envelope of a run,
// so each public operation after the first skips their computation. Nothing here is secret.
struct MontgomeryContext {
    Limb modulus[kMaxLimbs] = {};
    std::size_t limbs = 0;
    Limb n0 = 0;
    Limb rr[kMaxLimbs] = {};
};

MontgomeryContext cachedContext;

template <std::size_t NL>
const MontgomeryContext& contextFor(const Limb* m, unsigned mbits, Limb* t) {
    MontgomeryContext& c = cachedContext;
    if (c.limbs == NL && compare(c.modulus, m, NL) == 0) return c;
    // limbs is 0 while the entry is rebuilt and set last, so a half-filled entry matches no
    // modulus.
    c.limbs = 0;
    for (std::size_t i = 0; i < NL; ++i) c.modulus[i] = m[i];
    c.n0 = montgomeryFactor(m[0]);
    montgomerySquare<NL>(c.rr, m, c.n0, mbits, t);
    c.limbs = NL;
    return c;
}

template <std::size_t NL>
void montExp(Limb* out, const Limb* x, std::span<const std::uint16_t> e, unsigned ebits, const Limb* m,
             unsigned mbits) {
    Limb t[2 * NL];
    const MontgomeryContext& c = contextFor<NL>(m, mbits, t);
    Limb xm[NL];
    Limb acc[NL];
    // x has to be below R but not below m: rr is below m, so the product stays under R * m.
    montMul<NL>(xm, x, c.rr, m, c.n0, t);
    std::memcpy(acc, xm, sizeof acc);
    for (unsigned bit = ebits - 1; bit-- > 0;) {
        montColumns<NL, true>(acc, acc, acc, m, c.n0, t);
        if ((e[bit / 16] >> (bit % 16)) & 1) montColumns<NL, false>(acc, acc, xm, m, c.n0, t);
    }
    // Reducing acc with a zero upper half divides by R, which undoes the Montgomery form.
    for (std::size_t i = 0; i < 2 * NL; ++i) t[i] = i < NL ? acc[i] : 0;
    redc<NL>(out, t, m, c.n0);
    secureWipe(xm, sizeof xm);
    secureWipe(acc, sizeof acc);
    secureWipe(t, sizeof t);
}

using MontExpFn = void (*)(Limb*, const Limb*, std::span<const std::uint16_t>, unsigned, const Limb*, unsigned);

template <std::size_t... I>
constexpr std::array<MontExpFn, sizeof...(I)> makeTable(std::index_sequence<I...>) {
    return {&montExp<I + 1>...};
}
// Entry i handles i + 1 limbs, so modExp indexes with nl - 1, and raising kMaxLimbs builds more
// instances.
constexpr auto kMontExp = makeTable(std::make_index_sequence<kMaxLimbs>{});

unsigned exponentBits(std::span<const std::uint16_t> e) {
    for (std::size_t i = e.size(); i-- > 0;) {
        if (e[i] != 0) {
            unsigned b = 16;
            while (((e[i] >> (b - 1)) & 1) == 0) --b;
            // The words 0 and 1, low word first, give 1 * 16 + 1 = 17.
            return static_cast<unsigned>(i * 16 + b);
        }
    }
    return 0;
}

}  // namespace

bool numberFromWords(Number& out, std::span<const std::uint16_t> words) {
    std::memset(&out, 0, sizeof out);
    constexpr std::size_t perLimb = sizeof(Limb) / 2;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i / perLimb >= kMaxLimbs) {
            // Zero words past the capacity are accepted; a non-zero one fails, and out then holds
            // the low part.
            if (words[i] != 0) return false;
            continue;
        }
        out.w[i / perLimb] = static_cast<Limb>(out.w[i / perLimb] | static_cast<Limb>(words[i]) << (16 * (i % perLimb)));
    }
    return true;
}

bool numberFromBytes(Number& out, std::span<const std::uint8_t> bytes) {
    std::memset(&out, 0, sizeof out);
    constexpr std::size_t perLimb = sizeof(Limb);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i / perLimb >= kMaxLimbs) {
            if (bytes[i] != 0) return false;
            continue;
        }
        out.w[i / perLimb] = static_cast<Limb>(out.w[i / perLimb] | static_cast<Limb>(bytes[i]) << (8 * (i % perLimb)));
    }
    return true;
}

void numberToBytes(const Number& n, std::span<std::uint8_t> out) {
    constexpr std::size_t perLimb = sizeof(Limb);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Positions past the capacity become 0; bytes of n beyond the size of out are left out.
        out[i] = i / perLimb < kMaxLimbs ? static_cast<std::uint8_t>(n.w[i / perLimb] >> (8 * (i % perLimb))) : 0;
    }
}

unsigned bitLength(const Number& n) {
    std::size_t limbs = significantLimbs(n.w, kMaxLimbs);
    if (limbs == 0) return 0;
    return static_cast<unsigned>(limbs * W - leadingZeros(n.w[limbs - 1]));
}

bool modExp(Number& out, const Number& x, std::span<const std::uint16_t> e, const Number& n) {
    // out is cleared before x and n are read, so it must be a separate object from both.
    std::memset(&out, 0, sizeof out);
    const std::size_t nl = significantLimbs(n.w, kMaxLimbs);
    if (nl == 0) return false;
    const unsigned ebits = exponentBits(e);
    if (ebits == 0) {  // x^0 = 1, and everything is 0 modulo 1
        out.w[0] = bitLength(n) > 1 ? 1 : 0;
        return true;
    }
    const bool odd = (n.w[0] & 1) != 0;
    if (!odd) {
        plainExp(out.w, x.w, e, ebits, n.w, nl);
        return true;
    }
    // Montgomery wants the base below R; a larger one is brought down first.
    Limb base[kMaxLimbs];
    // Counts limbs and does not compare values: a base of nl limbs may exceed n, as it is still
    // below R.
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
