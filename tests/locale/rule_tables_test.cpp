// Finding, loading, checking and releasing the rule tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_fixture.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/process.h"
#include "platform/far_heap.h"
#include "platform/interrupts.h"
#include "support/case_names.h"

namespace {

namespace fs = std::filesystem;
using dstest::LocaleTest;
using platform::dos::dosPathOf;

// Records the path of every file open that reaches DOS.
class OpenRecorder {
public:
    // The lambda captures this, so a recorder has to stay where it was built while its hook is in
    // place. The hook is the last member: it is set up after paths and destroyed before it, so it
    // never writes to a vector that is gone.
    OpenRecorder()
        : hook_(platform::kDosVector, [this](NWRegisterBlock& r) {
              // DOS takes the function number in AH and 3Dh is "open file", with the name at
              // DS:DX. Other calls pass unrecorded.
              if ((r.ax >> 8) == 0x3D) {
                  if (auto name = platform::dos::readDosText(FarPtr{r.dx, r.ds}, 255)) paths.push_back(*name);
              }
              // False leaves the interrupt to its usual handler. The open must still happen, since
              // the tests load real tables while recording.
              return false;
          }) {}
    std::vector<std::string> paths;

    // Reduces the recorded paths to the order in which files were looked for. Without a backslash
    // rfind gives npos, and npos + 1 is 0, so a bare name is kept whole. Neighbouring repeats are
    // merged: a name tried in the current directory and then in the program's counts once, while a
    // name that returns after another one is listed again.
    std::vector<std::string> fileNames() const {
        std::vector<std::string> names;
        for (const auto& p : paths) {
            std::string name = p.substr(p.rfind('\\') + 1);
            if (names.empty() || names.back() != name) names.push_back(name);
        }
        return names;
    }

private:
    platform::InterruptHook hook_;
};

// Gives each test a small workstation to search. startDos comes first in the tests, then layout(),
// which fills the path members; copyTables() and the paths are of no use before that.
class RuleTables : public LocaleTest {
protected:
    // The program in app/bin, the working directory cwd, PATH p1;p2.
    void layout() {
        app_ = scratch("app/bin");
        cwd_ = scratch("cwd");
        p1_ = scratch("p1");
        p2_ = scratch("p2");
        enter(cwd_);
        platform::testing::setProgramPath(app_ / "DSPASS.EXE");
        // The variable is spelled "Path", an empty entry stands between the two directories and
        // the second ends in a backslash, so a search that reaches p2_ has coped with all three.
        std::vector<std::string> env = {"COMSPEC=C:\\COMMAND.COM", "Path=" + dosPathOf(p1_) + ";;" + dosPathOf(p2_) + "\\"};
        platform::testing::setEnvironment(env);
    }

    // Puts the four files of one locale into a directory: "049" and "850" give UNI_850.049,
    // UNI_COL.049, UNI_MON.049 and 850_UNI.049. Existing files are overwritten, so a test can call
    // it again to restore one it removed.
    void copyTables(const fs::path& to, const char* country, const char* codePage) {
        fs::create_directories(to);
        for (std::string name : {std::string("UNI_") + codePage + "." + country, std::string("UNI_COL.") + country,
                                 std::string("UNI_MON.") + country, std::string(codePage) + "_UNI." + country})
            fs::copy_file(dstest::nlsDirectory() / name, to / name, fs::copy_options::overwrite_existing);
    }

    // Host paths, empty until layout() runs. Tests turn them into DOS paths with dosPathOf when
    // they compare with what the library returns.
    fs::path app_, cwd_, p1_, p2_;
};

// Pins the names and also the order: the collation and monocase tables are opened between the two
// conversion tables. FailedSetUpKeepsNothing relies on 437_UNI.001 being the last.
TEST_F(RuleTables, FileNamesFor437InTheUnitedStates) {
    startDos(1, 437);
    layout();
    copyTables(app_, "001", "437");
    OpenRecorder opens;
    EXPECT_EQ(NWInitUnicodeTables(1, 437), 0);
    EXPECT_EQ(opens.fileNames(), (std::vector<std::string>{"UNI_437.001", "UNI_COL.001", "UNI_MON.001", "437_UNI.001"}));
    NWFREEUNICODETABLES();
}

// The country number is padded to three digits for the extension, 49 becoming 049. The tables lie
// in the NLS directory under the program's, so failed opens elsewhere come first and fileNames()
// merges them.
TEST_F(RuleTables, FileNamesFor850InGermany) {
    startDos(49, 850);
    layout();
    copyTables(app_ / "NLS", "049", "850");
    OpenRecorder opens;
    EXPECT_EQ(NWInitUnicodeTables(49, 850), 0);
    EXPECT_EQ(opens.fileNames(), (std::vector<std::string>{"UNI_850.049", "UNI_COL.049", "UNI_MON.049", "850_UNI.049"}));
    NWFREEUNICODETABLES();
}

struct PlaceCase {
    const char* place;  // where the only copy lies
    const char* why;
};

// Each case places a single copy, so this shows that a place is reached, not which of two places
// wins. The next test covers precedence for the first two.
class SearchOrder : public RuleTables, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SearchOrder, FindsTheOnlyCopy) {
    startDos(1, 437);
    layout();
    // app_ is root/app/bin, so two steps up give the directory that the case's place is relative
    // to.
    fs::path root = app_.parent_path().parent_path();
    fs::path dir = root / GetParam().place;
    fs::create_directories(dir);
    // One byte of content is enough, because the search looks for a file by name and does not load
    // it.
    std::ofstream(dir / "uni_437.001") << "x";  // names match without regard to case
    char loadPath[256];
    GetLoadPath(loadPath);
    EXPECT_EQ(std::string(loadPath), dosPathOf(app_));
    char result[256];
    ASSERT_EQ(GetUniFileFullPath(result, loadPath, "UNI_437.001"), 0) << GetParam().why;
    // The result is resolved back to a host path before comparing, as the file on disk is in lower
    // case and the name asked for is in upper case.
    platform::dos::HostPath found = platform::dos::resolveDosPath(result);
    EXPECT_EQ(found.path, dir / "uni_437.001") << GetParam().why << ": " << result;
}

INSTANTIATE_TEST_SUITE_P(Places, SearchOrder,
                         ::testing::Values(PlaceCase{"cwd", "the current directory"},
                                           PlaceCase{"app/bin", "the program's directory"},
                                           PlaceCase{"app/bin/NLS", "the NLS directory inside it"},
                                           PlaceCase{"app/NLS", "the NLS directory beside it"},
                                           PlaceCase{"p2", "the second PATH directory, after an empty entry"},
                                           PlaceCase{"app/share/dspass/NLS",
                                                     "an installed tree's table directory beside the program's"}),
                         dstest::NameByWhy{});

// The first search runs with no copy anywhere. Then both directories get one, and the exact DOS
// path returned tells which was taken.
TEST_F(RuleTables, CurrentDirectoryComesBeforeTheProgramsAndMissingIsReported) {
    startDos(1, 437);
    layout();
    char loadPath[256];
    GetLoadPath(loadPath);
    char result[256];
    EXPECT_EQ(GetUniFileFullPath(result, loadPath, "UNI_437.001"), RULE_FILE_NOT_FOUND);
    std::ofstream(cwd_ / "UNI_437.001") << "x";
    std::ofstream(app_ / "UNI_437.001") << "x";
    ASSERT_EQ(GetUniFileFullPath(result, loadPath, "UNI_437.001"), 0);
    EXPECT_EQ(std::string(result), dosPathOf(cwd_ / "UNI_437.001"));
}

TEST_F(RuleTables, PathLongerThanItsBufferIsCutAtADirectory) {
    startDos(1, 437);
    layout();
    // The filler entry is 11 characters, so padding stops at 240 to 250 characters if p1_ itself
    // is shorter. p2_ then starts just before the 256-byte limit and the 300 X's carry the list
    // far past it. p1_ must still be found, and the cut entry must not be searched as some
    // shortened directory.
    std::string longList = dosPathOf(p1_);
    while (longList.size() < 240) longList += ";C:\\NOWHERE";
    // Appended piece by piece: GCC 12 at -O3 misreads ";" + std::string as an overlapping copy (-Wrestrict).
    longList.append(";").append(dosPathOf(p2_)).append(";").append(300, 'X');
    std::vector<std::string> env = {"PATH=" + longList};
    platform::testing::setEnvironment(env);
    std::ofstream(p1_ / "A.TAB") << "x";
    std::ofstream(p2_ / "B.TAB") << "x";
    char result[256];
    EXPECT_EQ(GetUniFileFullPath(result, "C:\\NONE", "A.TAB"), 0);
    EXPECT_EQ(GetUniFileFullPath(result, "C:\\NONE", "B.TAB"), RULE_FILE_NOT_FOUND);  // past the 256 bytes
}

TEST_F(RuleTables, HandleGettersBeforeSetUp) {
    for (auto getter : {NWGETLOCALTOUNICODEHANDLE, NWGETUNICODETOLOCALHANDLE, NWGETMONOCASEHANDLE, NWGETCOLLATIONHANDLE}) {
        // Starts as a non-null value so that the test sees the getter clear it on failure.
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(getter(&handle), RULE_TABLE_INVALID_HANDLE);
        EXPECT_EQ(handle, nullptr);
    }
}

// The users go 1, 2, still 2 after the refused request for another locale, then 1 and 0. A refused
// request must not count as a user, or the second free would leave the tables loaded.
TEST_F(RuleTables, UseCountAndOtherLocale) {
    startDos(1, 437);
    layout();
    copyTables(app_ / "NLS", "001", "437");
    ASSERT_EQ(NWInitUnicodeTables(1, 437), 0);
    EXPECT_EQ(NWInitUnicodeTables(1, 437), 0);
    EXPECT_EQ(NWInitUnicodeTables(49, 850), TABLES_LOADED_OTHER_LOCALE);
    void* handle = nullptr;
    EXPECT_EQ(NWGETMONOCASEHANDLE(&handle), 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);
    EXPECT_EQ(NWGETLOCALTOUNICODEHANDLE(&handle), 0);  // one user left
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);
    EXPECT_EQ(NWGETLOCALTOUNICODEHANDLE(&handle), RULE_TABLE_INVALID_HANDLE);
    // Back at the count from the start of the test: the last free gave up the tables and whatever
    // was allocated along with them.
    EXPECT_EQ(platform::farHeapStats().liveBlocks, blocksAtStart_);
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);  // nothing loaded: nothing happens
}

TEST_F(RuleTables, FailedSetUpKeepsNothing) {
    startDos(1, 437);
    layout();
    copyTables(app_, "001", "437");
    // Three tables are already in memory when this one is missed, so the failing call has to
    // release them itself; the block count below shows that it did.
    fs::remove(app_ / "437_UNI.001");  // the last of the four
    EXPECT_EQ(NWInitUnicodeTables(1, 437), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(platform::farHeapStats().liveBlocks, blocksAtStart_);
    void* handle = nullptr;
    EXPECT_EQ(NWGETUNICODETOLOCALHANDLE(&handle), RULE_TABLE_INVALID_HANDLE);
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);
    copyTables(app_, "001", "437");
    // Succeeds only if the failure left no half-loaded state or use count behind.
    EXPECT_EQ(NWInitUnicodeTables(1, 437), 0);  // loads all four again
    NWFREEUNICODETABLES();
}

// A DOS name has eight characters and a three-character extension. 40000 does not fit an int16 and
// becomes -25536, and even as five digits UNI_40000 would be nine characters. Country 1000 needs a
// fourth character in the extension.
TEST_F(RuleTables, NamesThatCannotBeDosFileNamesAreRefused) {
    startDos(1, 437);
    EXPECT_EQ(NWInitUnicodeTables(1, static_cast<int16>(40000)), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(NWInitUnicodeTables(1000, 437), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(NWInitUnicodeTables(-1, 437), RULE_FILE_NOT_FOUND);
}

TEST_F(RuleTables, NoMemoryForTheBody) {
    startDos(1, 437);
    layout();
    copyTables(cwd_, "001", "437");
    // Set after the files are in place, so the load finds its file and fails on memory alone.
    platform::farHeapFailAt(1);
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(NWLOADRULETABLE("437_UNI.001", &handle), RULE_TABLE_NO_MEMORY);
    EXPECT_EQ(handle, nullptr);
}

// A missing file and a missing directory share one code. Opening a directory is reported as access
// denied, and a drive that is not there falls to the general open error.
TEST_F(RuleTables, OpenErrorsAreMapped) {
    startDos(1, 437);
    layout();
    fs::create_directories(cwd_ / "DIR.TAB");
    void* handle = nullptr;
    EXPECT_EQ(NWLOADRULETABLE("NONE.TAB", &handle), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(NWLOADRULETABLE("NODIR\\NONE.TAB", &handle), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(NWLOADRULETABLE("DIR.TAB", &handle), RULE_FILE_ACCESS_DENIED);
    EXPECT_EQ(NWLOADRULETABLE("Q:\\NONE.TAB", &handle), RULE_FILE_OPEN_FAILED);
}

TEST_F(RuleTables, StaleHandleIsRefused) {
    startDos(1, 437);
    layout();
    copyTables(cwd_, "001", "437");
    void* handle = nullptr;
    ASSERT_EQ(NWLOADRULETABLE("437_uni.001", &handle), 0);
    EXPECT_EQ(NWUNLOADRULETABLE(handle), 0);
    EXPECT_EQ(NWUNLOADRULETABLE(handle), RULE_TABLE_INVALID_HANDLE);
    EXPECT_EQ(NWUNLOADRULETABLE(nullptr), RULE_TABLE_INVALID_HANDLE);
    unicode out[4];
    // Starts at 9 so that the 0 below proves the refused call wrote the length.
    uint16 len = 9;
    EXPECT_EQ(NWLOCALTOUNICODE(handle, out, 4, "A", 0, &len), RULE_TABLE_INVALID_HANDLE);
    EXPECT_EQ(len, 0);
}

// The second table may well get the block the first one had: a handle is still told apart from it.
TEST_F(RuleTables, StaleHandleIsRefusedOnceItsBlockIsReused) {
    startDos(1, 437);
    layout();
    copyTables(cwd_, "001", "437");
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(NWLOADRULETABLE("437_uni.001", &first), 0);
    ASSERT_EQ(NWUNLOADRULETABLE(first), 0);
    ASSERT_EQ(NWLOADRULETABLE("437_uni.001", &second), 0);
    // Taken while the second table is live. If the stale handle were matched by block address
    // alone, the unload below would free that table and lower the count.
    const std::size_t live = platform::farHeapStats().liveBlocks;
    EXPECT_EQ(NWUNLOADRULETABLE(first), RULE_TABLE_INVALID_HANDLE);
    EXPECT_EQ(platform::farHeapStats().liveBlocks, live) << "the second table is not freed";
    unicode out[4];
    uint16 len = 0;
    EXPECT_EQ(NWLOCALTOUNICODE(first, out, 4, "A", 0, &len), RULE_TABLE_INVALID_HANDLE);
    // The refused calls must leave the newer table usable, not just allocated.
    EXPECT_EQ(NWLOCALTOUNICODE(second, out, 4, "A", 0, &len), 0);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(NWUNLOADRULETABLE(second), 0);
}

// The registry of live tables grows from the far heap: many tables at once are no memory shortage.
TEST_F(RuleTables, ManyTablesLoadAtOnce) {
    startDos(1, 437);
    layout();
    copyTables(cwd_, "001", "437");
    // Counted before the first load, so the registry's own memory is not part of it and has to be
    // gone again at the end.
    const std::size_t live = platform::farHeapStats().liveBlocks;
    std::vector<void*> handles(200, nullptr);
    // Loads through a reference into the vector; on failure the pointer difference prints the
    // index of the table that did not load.
    for (void*& h : handles) ASSERT_EQ(NWLOADRULETABLE("437_uni.001", &h), 0) << &h - handles.data();
    for (void* h : handles) EXPECT_EQ(NWUNLOADRULETABLE(h), 0);
    EXPECT_EQ(platform::farHeapStats().liveBlocks, live) << "the registry goes when its last table does";
}

// A valid one-sub-table file, then corrupted one way at a time.
std::vector<uint8_t> goodFile() {
    // One-byte keys to two-byte results, two entries. The corruptions edit this file at fixed
    // offsets, so a change to its layout has to be carried over to them.
    rule_tables::SubTableKind one{1, 2, 0, 1, 2};
    return dstest::ruleFile(1, 0, rule_tables::encodeEntries(one, {{0x41, 0x41}, {0x42, 0x42}}));
}

// apply is a plain function pointer, so the lambdas in the table cannot capture anything.
struct Corruption {
    const char* why;
    void (*apply)(std::vector<uint8_t>&);
};

// Low byte first, as the file stores its words. There is no bounds check: at and at + 1 must lie
// within the file.
void put16(std::vector<uint8_t>& f, std::size_t at, uint16 v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The body starts at byte 128. From there, "Rule" is at 0, the kind at 4, the length word at 5,
// the sub-table count at 9 and the first offset at 11. The length case writes size - 127, one more
// than the real body length, and the offset case writes size - 128, the first position past the
// end.
const Corruption kCorruptions[] = {
    {"first header byte", [](std::vector<uint8_t>& f) { f[0] ^= 0x20; }},
    {"last header text byte (the line feed)", [](std::vector<uint8_t>& f) { f[46] = '\r'; }},
    {"body length field of the body", [](std::vector<uint8_t>& f) { put16(f, 128 + 5, static_cast<uint16>(f.size() - 127)); }},
    {"kind 0", [](std::vector<uint8_t>& f) { f[128 + 4] = 0; }},
    {"kind 6", [](std::vector<uint8_t>& f) { f[128 + 4] = 6; }},
    {"no Rule text", [](std::vector<uint8_t>& f) { f[128] = 'r'; }},
    {"sub-table offset equal to the body length", [](std::vector<uint8_t>& f) { put16(f, 128 + 11, static_cast<uint16>(f.size() - 128)); }},
    {"body shorter than the header says", [](std::vector<uint8_t>& f) { f.pop_back(); }},
    {"file shorter than its header", [](std::vector<uint8_t>& f) { f.resize(100); }},
    {"body too short for its fixed fields", [](std::vector<uint8_t>& f) {
         // The header's length word at 126 is set to 8 to match the cut body, so the file is not
         // refused merely for being shorter than its header says.
         f.resize(128 + 8);
         put16(f, 126, 8);
     }},
    {"offset list past the body", [](std::vector<uint8_t>& f) { put16(f, 128 + 9, 2000); }},
};

class CorruptFiles : public RuleTables, public ::testing::WithParamInterface<Corruption> {};

// Every case must give the same code and a cleared handle, whichever check catches it. A
// corruption that needs another code does not belong in this list.
TEST_P(CorruptFiles, AreRefusedAndKeepNothing) {
    startDos(1, 437);
    layout();
    std::vector<uint8_t> file = goodFile();
    GetParam().apply(file);
    dstest::writeBytes(cwd_ / "BAD.TAB", file);
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(NWLOADRULETABLE("BAD.TAB", &handle), RULE_FILE_CORRUPT) << GetParam().why;
    EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptFiles, ::testing::ValuesIn(kCorruptions), dstest::NameByWhy{});

// The control for CorruptFiles: the unchanged file loads, so each refusal there comes from the one
// change made.
TEST_F(RuleTables, TheGoodFileLoads) {
    startDos(1, 437);
    layout();
    dstest::writeBytes(cwd_ / "GOOD.TAB", goodFile());
    void* handle = nullptr;
    ASSERT_EQ(NWLOADRULETABLE("GOOD.TAB", &handle), 0);
    EXPECT_EQ(NWUNLOADRULETABLE(handle), 0);
}

// The command's steps 2 to 4 on a workstation whose program sits beside the built tables.
TEST_F(RuleTables, CommandStepsEndToEnd) {
    startDos(1, 437);
    // Only the directory part matters to the search: the tables' directory lies directly under it.
    platform::testing::setProgramPath(dstest::nlsDirectory().parent_path() / "dspass");
    NWLSETLOCALE(0, "");
    LCONV l{};
    NWLLOCALECONV(&l);
    // The unary plus hands the macro a plain int value instead of a reference to the structure's
    // field.
    ASSERT_EQ(+l.country_id, 1);
    ASSERT_EQ(+l.code_page, 437);
    ASSERT_EQ(NWInitUnicodeTables(l.country_id, l.code_page), 0);
    void* handle = nullptr;
    ASSERT_EQ(NWGETLOCALTOUNICODEHANDLE(&handle), 0);
    unicode out[8];
    uint16 len = 0;
    // The literal is split because b and e are hex digits and would be read as part of the escape.
    // 9Ah is U with diaeresis in code page 437, hence 00DCh below. The length of 5 is four
    // characters and the terminator.
    EXPECT_EQ(NWLOCALTOUNICODE(handle, out, 8, "\x9A" "ber", 0, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(out[0], 0x00DC);
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);
}

// UNI_1252 is exactly eight characters, a valid DOS name, so the code here comes from files that
// do not exist and not from the refusal of a bad name. The locale call still reports the code
// page.
TEST_F(RuleTables, CodePageWithoutFilesReportsNotFound) {
    startDos(1, 1252);
    platform::testing::setProgramPath(dstest::nlsDirectory().parent_path() / "dspass");
    LCONV l{};
    NWLLOCALECONV(&l);
    ASSERT_EQ(+l.code_page, 1252);
    EXPECT_EQ(NWInitUnicodeTables(l.country_id, l.code_page), RULE_FILE_NOT_FOUND);
    EXPECT_EQ(NWFREEUNICODETABLES(), 0);
}

}  // namespace
