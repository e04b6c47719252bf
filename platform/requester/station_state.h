// The workstation state file: what the resident requester keeps between programs (the connection
// table and the task data store), in the station directory beside the profile. It holds the login
// record, so it is written with mode 0600, only ever to a file of the running user's own; it is locked
// while a program runs.
//
// Layout, all integers little-endian:
//   header (16): "DSWS", uint16 version 2, uint16 0, uint32 body length, uint32 FNV-1a of the body
//   body: uint16 UDP port of the station's socket (0: none recorded), uint16 connection count, that many 84-byte connection records, uint16 entry count, and per
//         entry uint16 tag, uint16 length and the bytes
//   connection record: uint8 slot, uint8 sequence, uint16 NCP connection, 12 address bytes, 48 bytes of
//         server name (zero-padded, ends with a zero), uint16 of each kept item in kKeptItems order
// Anything else (a wrong magic or version, a length or checksum that does not match, a count over the
// limits, a slot or tag given twice, bytes left over) makes the whole file count as absent. A version 1
// file, written before the port was kept, is the same body without it: read with no port recorded.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/requester/connection_table.h"
#include "platform/requester/task_data_store.h"

namespace platform::requester {

inline constexpr const char* kStationFileName = "STATION.DAT";
inline constexpr std::size_t kStationHeaderSize = 16;
inline constexpr std::size_t kConnectionRecordSize = 84;
inline constexpr std::size_t kStationFileLimit = 64 * 1024;  // larger files are not ours
inline constexpr int kStationLockWaitMs = 5000;

struct StationImage {
    std::array<Connection, kConnectionSlots> slots{};
    TaskDataStore tds;
    // The port the station's socket had: servers know its connections by it, so the next program
    // binds it again when it is free.
    uint16_t stationPort = 0;
};

// The header's checksum of a body.
uint32_t stationChecksum(std::span<const uint8_t> body);

std::vector<uint8_t> encodeStationImage(const std::array<Connection, kConnectionSlots>& slots,
                                        const TaskDataStore& tds, uint16_t stationPort = 0);
std::optional<StationImage> decodeStationImage(std::span<const uint8_t> file);

// How far a write must reach before it returns. What the requester writes while a program runs (the
// sequence numbers every request moves, a new connection, the login record) need only outlast the
// program: the next one finds it in the page cache, and the file is flushed to disk as it is let go,
// before the lock is given back. A tool that writes the file and ends at once flushes it there and then.
enum class Durability { program, machine };

// The open, locked state file of one station directory. Requesters of one process on the same
// directory share it (the machine loads the next program's requester before the last one unloads).
class StationFile {
public:
    // Opens (creating it when absent) and locks the state file. The name itself is opened, never what a
    // symbolic link in its place points to, and the file is used only when it is a regular file with
    // this one name, owned by the running user; once locked it is tightened to mode 0600. Null, with
    // error naming the file and saying why, when it is refused, cannot be opened, or another process
    // keeps it locked past kStationLockWaitMs (refusal then says so). A program that finds it held says
    // at once on standard error which program holds it and that it waits.
    struct Refusal {
        bool inUse = false;
        std::string why;  // the error without the file's name
    };
    static std::shared_ptr<StationFile> open(const std::filesystem::path& directory, std::string& error,
                                             Refusal* refusal = nullptr);
    ~StationFile();
    StationFile(const StationFile&) = delete;
    StationFile& operator=(const StationFile&) = delete;

    // The whole file, or nothing when it cannot be read or is over kStationFileLimit.
    std::optional<std::vector<uint8_t>> read() const;
    // Replaces the file whole: the bytes go to a new file in the same directory, locked (and for
    // Durability::machine flushed to disk with the name), which is then renamed over the old one. On
    // false (a full disk, say) the old file is as it was.
    bool write(std::span<const uint8_t> bytes, Durability durability = Durability::machine);
    // Overwrites in place the bytes where after differs from before, which the file holds now, when
    // they all lie in the first disk sector (a request's sequence number, a new connection's number):
    // a sector is written whole, so however the program or the machine stops the file is the old image
    // or the new one. Durability::program, as write's. False when they do not, or the write fails: the
    // caller then writes the image whole.
    bool overwriteInPlace(std::span<const uint8_t> before, std::span<const uint8_t> after);
    // Puts on disk, data and name, what was written for Durability::program only. The destructor does
    // it too, before it gives back the lock.
    bool flush();
    const std::filesystem::path& path() const { return path_; }

private:
    StationFile(int directory, int fd, std::filesystem::path path)
        : directory_(directory), fd_(fd), path_(std::move(path)) {}
    int directory_;  // the station directory, where the name is looked up and replaced
    int fd_;         // the file the name stands for now, locked
    bool dataUnflushed_ = false;  // written since the last flush to disk
    bool nameUnflushed_ = false;  // renamed since then: the directory too
    std::filesystem::path path_;
};

// The process holding the lock of this open file, as the host's lock table names it; 0 when none is known.
long lockHolder(int fd);

}  // namespace platform::requester
