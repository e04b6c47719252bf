// 1 MiB of CP437 text and of CP932 text to Unicode and back, through our rule tables and through
// iconv(3) in the same run. Bytes per second count the local text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "ds_locale.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kTextSize = 1 << 20;

// One rule table handle for each direction; load() fills them and ours() unloads them after its
// run.
struct Tables {
    void* toUnicode = nullptr;
    void* fromUnicode = nullptr;
};

Tables load(int country, int codePage) {
    // A static local, so the first call starts the machine and later calls in the process reuse
    // it.
    static bool started = platform::testing::startMachine("DOS\n  COUNTRY = 1\n  CODE PAGE = 437\n");
    (void)started;
    char c[8];
    // The country is the file's extension, padded to three digits: country 1 with code page 437
    // names 437_UNI.001 and UNI_437.001, and country 81 gives .081.
    std::snprintf(c, sizeof c, "%03d", country);
    std::string p = std::to_string(codePage);
    Tables t;
    std::string a = platform::dos::dosPathOf(std::string(DSPASS_NLS_DIR) + "/" + p + "_UNI." + c);
    std::string b = platform::dos::dosPathOf(std::string(DSPASS_NLS_DIR) + "/UNI_" + p + "." + c);
    NWLOADRULETABLE(a.c_str(), &t.toUnicode);
    NWLOADRULETABLE(b.c_str(), &t.fromUnicode);
    return t;
}

// Text of the code page: every printable single byte of CP437; for CP932 mostly kanji and kana
// with ASCII between, as Japanese prose is.
std::string sampleText(int codePage) {
    std::string text;
    if (codePage == 437) {
        for (std::size_t i = 0; text.size() < kTextSize; ++i) {
            // The bytes cycle from 0x20 to 0xFF and none is zero, which matters because ours()
            // passes each piece as a C string without its length.
            auto b = static_cast<unsigned char>(0x20 + i % 0xE0);
            text.push_back(static_cast<char>(b));
        }
    } else {
        const unsigned char pieces[][2] = {{0x82, 0xA0}, {0x82, 0xA2}, {0x88, 0x9F}, {0x93, 0xFA}, {0x96, 0x7B},
                                           {0x8C, 0xEA}, {0x83, 0x41}, {0x83, 0x93}, {0x81, 0x42}, {0x95, 0xB6}};
        // Seven two-byte characters and one letter make rounds of 15 bytes. The test leaves off at
        // 1,048,574 bytes, two short of kTextSize, so the text never grows past it.
        for (std::size_t i = 0; text.size() + 2 < kTextSize; ++i) {
            if (i % 8 == 7) {
                text.push_back(static_cast<char>('a' + i % 26));
            } else {
                text.push_back(static_cast<char>(pieces[i % 10][0]));
                text.push_back(static_cast<char>(pieces[i % 10][1]));
            }
        }
    }
    return text;
}

// What a run times: the round trip, or one way only.
enum class Direction { both, toUnicode, fromUnicode };

// The tables, the text and its pieces are made ready before the timed loop, and the loops write
// into the same two buffers every time, so what is timed is the conversion calls and not
// allocation.
void ours(benchmark::State& state, int country, int codePage, Direction direction = Direction::both) {
    Tables t = load(country, codePage);
    std::string text = sampleText(codePage);
    // The conversions count in 16-bit lengths: the text goes in pieces of up to 32 KiB.
    constexpr std::size_t kPiece = 32 * 1024;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = std::min(kPiece, text.size() - at);
        if (codePage != 437 && n < text.size() - at && static_cast<unsigned char>(text[at + n - 1]) >= 0x81 &&
            (text[at + n - 1] & 0x80))
            --n;  // whole characters only
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    // Neither code page needs more than one 16-bit unit for a byte, so a piece's length and one
    // more for a terminator is enough.
    std::vector<unicode> wide(kPiece + 1);
    std::vector<char> back(2 * kPiece + 1);
    // The room is passed in 16 bits: 2 * 32768 + 1 = 65537 would wrap to 1, so it is held at
    // 65535.
    const auto backRoom = static_cast<uint16>(back.size() > 65535 ? 65535 : back.size());
    if (direction == Direction::fromUnicode) {
        // Each piece once to Unicode before the clock runs; then only the way back is timed.
        std::vector<std::vector<unicode>> wides;
        for (const auto& piece : pieces) {
            uint16 len = 0;
            NWLOCALTOUNICODE(t.toUnicode, wide.data(), static_cast<uint16>(wide.size()), piece.c_str(), 0, &len);
            // A copy is kept because the next piece overwrites wide.
            wides.emplace_back(wide.begin(), wide.begin() + len);
        }
        for (auto _ : state) {
            for (const auto& w : wides) {
                uint16 backLen = 0;
                NWUNICODETOLOCAL(t.fromUnicode, back.data(), backRoom, w.data(), 0, &backLen);
                benchmark::DoNotOptimize(backLen);
            }
        }
    } else {
        for (auto _ : state) {
            for (const auto& piece : pieces) {
                // For a round trip the second call reads what the first has just left in wide, so
                // the order of the two matters.
                uint16 len = 0, backLen = 0;
                NWLOCALTOUNICODE(t.toUnicode, wide.data(), static_cast<uint16>(wide.size()), piece.c_str(), 0, &len);
                if (direction == Direction::both)
                    NWUNICODETOLOCAL(t.fromUnicode, back.data(), backRoom, wide.data(), 0, &backLen);
                benchmark::DoNotOptimize(backLen);
            }
        }
    }
    // A round trip counts the text once though it is converted twice, so its rate is not directly
    // comparable with that of a single direction.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    NWUNLOADRULETABLE(t.toUnicode);
    NWUNLOADRULETABLE(t.fromUnicode);
}

// The iconv peer of ours(), on the same sample text. It converts the whole text in one call, as
// iconv takes its lengths as size_t and needs no pieces.
void theirs(benchmark::State& state, const char* charset, int codePage, Direction direction = Direction::both) {
    std::string text = sampleText(codePage);
    // The byte order is named so that no byte order mark is written into the output, as plain
    // UTF-16 may do.
    iconv_t in = iconv_open("UTF-16LE", charset), out = iconv_open(charset, "UTF-16LE");
    // A local byte becomes at most one UTF-16 unit, so two bytes for each are enough on the way
    // out, and the text's own size on the way back.
    std::vector<char> wide(2 * text.size() + 16), back(text.size() + 16);
    auto toWide = [&] {
        // iconv moves the pointers and lowers the counts it is given, so each call starts from
        // fresh ones; how far dst has moved is the number of bytes written.
        char* src = text.data();
        std::size_t left = text.size(), room = wide.size();
        char* dst = wide.data();
        iconv(in, &src, &left, &dst, &room);
        return static_cast<std::size_t>(dst - wide.data());
    };
    auto toLocal = [&](std::size_t wideLength) {
        char* src = wide.data();
        std::size_t left = wideLength, room = back.size();
        char* dst = back.data();
        iconv(out, &src, &left, &dst, &room);
        benchmark::DoNotOptimize(dst);
    };
    // Fills wide before the clock runs, so that a run from Unicode only has its input ready and
    // times toLocal alone.
    const std::size_t wideLength = toWide();
    for (auto _ : state) {
        if (direction == Direction::fromUnicode) {
            toLocal(wideLength);
            continue;
        }
        std::size_t n = toWide();
        if (direction == Direction::both) toLocal(n);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    iconv_close(in);
    iconv_close(out);
}

// With no direction given, the default applies and both ways are timed.
BENCHMARK_CAPTURE(ours, cp437_round_trip, 1, 437)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, cp437_round_trip_iconv, "CP437", 437)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, cp932_round_trip, 81, 932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, cp932_round_trip_iconv, "CP932", 932)->Unit(benchmark::kMillisecond);
// The two ways of the CP932 round trip on their own.
BENCHMARK_CAPTURE(ours, cp932_to_unicode, 81, 932, Direction::toUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, cp932_to_unicode_iconv, "CP932", 932, Direction::toUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, cp932_from_unicode, 81, 932, Direction::fromUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, cp932_from_unicode_iconv, "CP932", 932, Direction::fromUnicode)->Unit(benchmark::kMillisecond);

}  // namespace
