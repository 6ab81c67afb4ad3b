// Entries whose names a file system may take for one file (É and é where
// case is ignored beyond ASCII, a name and another's short 8.3 name on
// Windows) are put in place in archive order, whatever the number of
// workers: which of them stands, and what is reported, is what a run one
// entry at a time gives.  On a file system that tells them apart every one
// is extracted; either way the runs agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "unquarrin/command_line.h"

namespace {

namespace fs = std::filesystem;

struct Extraction {
    int status;
    std::string output;
    std::string errors;
    std::map<std::string, std::size_t> files;  // each file's name and a hash of its bytes
};

Extraction Extract(const std::string& archive, const UnpackTestSettings& settings) {
    TempDir out;
    std::vector<std::string> words = {"unquarrin", "-d", out.path(), archive};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    CapturedStream output;
    CapturedStream errors;
    Extraction run;
    run.status = UnquarrinMain(static_cast<int>(argv.size()), argv.data(), output.stream(), errors.stream(), settings);
    run.output = output.Finish();
    run.errors = errors.Finish();
    for (const auto& entry : fs::directory_iterator(PathFromUtf8(out.path()))) {
        const std::u8string name = entry.path().filename().u8string();
        const std::string utf8(reinterpret_cast<const char*>(name.data()), name.size());
        const Bytes contents = ReadFile(out / utf8);
        run.files[utf8] = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
    }
    return run;
}

TEST(ExtractionOrder, NamesThatMayNameOneFileArePutInPlaceInArchiveOrderOnAnyWorkers) {
    std::vector<ExpectedEntry> entries;
    // Each pair after a run of other entries, so that workers are well ahead
    // of the turn when they reach it, and the first of the pair large, so
    // that the second would be complete first.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // Été, été
        {"\xC3\x84.txt", "\xC3\xA4.txt"},                    // Ä, ä
        {"abc.defg", "ABC~1.DEF"},                           // a name and the short name Windows may give it
    };
    int filler = 0;
    for (const auto& [first, second] : pairs) {
        for (int i = 0; i < 24; ++i) entries.push_back({NumberedName("F", filler++), 0, ToBytes("filler")});
        entries.push_back({first, 0, RandomBytes(1 << 21, static_cast<unsigned>(filler))});
        entries.push_back({second, 0, ToBytes("the second, " + second)});
    }
    TempDir dir;
    WriteFile(dir / "CASES.QAR", ExpectedArchive(entries));

    UnpackTestSettings oneAtATime;
    oneAtATime.oneAtATime = true;
    const Extraction reference = Extract(dir / "CASES.QAR", oneAtATime);
    for (const int workers : {2, 8}) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            UnpackTestSettings settings;
            settings.workers = workers;
            const Extraction run = Extract(dir / "CASES.QAR", settings);
            EXPECT_EQ(reference.status, run.status) << workers << " workers";
            EXPECT_EQ(reference.output, run.output) << workers << " workers";
            EXPECT_EQ(reference.errors, run.errors) << workers << " workers";
            EXPECT_EQ(reference.files, run.files) << workers << " workers";
        }
    }
}

}  // namespace
