// What one request costs the workstation state file: every request moves its connection's sequence
// number, and the file must hold it for the next program. Replaced whole and flushed to disk each time
// (as it once was), replaced without a flush, or those bytes overwritten in place; the last two are
// flushed once as the program ends, which BM_FlushAtEnd measures. The folder is made in TMPDIR: run it
// on the disk the station lives on.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/requester/station_state.h"

namespace {

namespace fs = std::filesystem;
namespace rq = platform::requester;

// A station with two connections and a login record, as after a login.
class Station {
public:
    Station() {
        std::string pattern = (fs::temp_directory_path() / "dspass-station-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
        for (std::size_t slot : {0, 1}) {
            slots_[slot].inUse = true;
            slots_[slot].serverName = "FS" + std::to_string(slot + 1);
            slots_[slot].ncpConnection = static_cast<uint16_t>(slot + 1);
        }
        tds_.write(rq::kLoginRecordTag, 0, std::vector<uint8_t>(600, 0x5A));
        std::string error;
        if (!dir_.empty()) file_ = rq::StationFile::open(dir_, error);
        image_ = next();
        if (file_ && !file_->write(image_)) file_.reset();
    }
    ~Station() {
        file_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    rq::StationFile* file() { return file_.get(); }
    // The image after one more request; the one before it stays in previous().
    const std::vector<uint8_t>& next() {
        previous_ = image_;
        ++slots_[0].sequence;
        image_ = rq::encodeStationImage(slots_, tds_);
        return image_;
    }
    const std::vector<uint8_t>& previous() const { return previous_; }

private:
    fs::path dir_;
    std::array<rq::Connection, rq::kConnectionSlots> slots_{};
    rq::TaskDataStore tds_;
    std::shared_ptr<rq::StationFile> file_;
    std::vector<uint8_t> image_, previous_;
};

template <typename Persist>
void persistEachRequest(benchmark::State& state, Persist persist) {
    Station station;
    if (station.file() == nullptr) return state.SkipWithError("no station file in TMPDIR");
    for (auto _ : state) {
        const auto& image = station.next();
        if (!persist(*station.file(), station.previous(), image)) return state.SkipWithError("not written");
    }
}

void BM_ReplacedAndFlushed(benchmark::State& state) {
    persistEachRequest(state, [](rq::StationFile& f, const auto&, const auto& image) { return f.write(image); });
}
void BM_ReplacedUnflushed(benchmark::State& state) {
    persistEachRequest(state, [](rq::StationFile& f, const auto&, const auto& image) {
        return f.write(image, rq::Durability::program);
    });
}
void BM_OverwrittenInPlace(benchmark::State& state) {
    persistEachRequest(state, [](rq::StationFile& f, const auto& before, const auto& image) {
        return f.overwriteInPlace(before, image);
    });
}
void BM_FlushAtEnd(benchmark::State& state) {
    persistEachRequest(state, [](rq::StationFile& f, const auto& before, const auto& image) {
        return f.overwriteInPlace(before, image) && f.flush();
    });
}

BENCHMARK(BM_ReplacedAndFlushed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReplacedUnflushed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OverwrittenInPlace)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FlushAtEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
