// A module that ends or crashes the process of `run`: each fault named by
// module, file, entry point and what happened; the outputs kept as far as
// the run went and whole; --save left alone; the processes it left ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of whole lines: empty, or ending in a newline.
bool wholeLines(const std::string& text) { return text.empty() || text.back() == '\n'; }

// Signals the sanitizer catches itself, reporting and exiting instead of dying.
bool sanitizerTakesSignals() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

class FaultyRun {
public:
    FaultyRun() {
        std::string pattern = (fs::temp_directory_path() / "vessel-faults-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
        fs::create_directories(dir / "pids");
        std::ofstream(dir / "f.scn") << "BEGIN_SHIPS\nF:faulty_entry\n  POS 0 0 0\nEND\nEND_SHIPS\n"
                                        "BEGIN_EVENTS\n0.1 KEY F K\n0.2 END\nEND_EVENTS\n";
    }
    ~FaultyRun() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    FaultyRun(const FaultyRun&) = delete;
    FaultyRun& operator=(const FaultyRun&) = delete;

    // stdout through a pipe that a left process would hold open; stderr
    // apart. The status is the run's.
    vt::CommandResult run(const std::string& fault) const {
        std::ofstream(dir / "saved.scn") << "old\n";
        vt::CommandResult result = vt::runCommand("{ VESSEL_TEST_FAULT=" + fault + " VESSEL_TEST_FAULT_DIR=" + (dir / "pids").string() +
                              " timeout 30 " + vt::kHostExe + " run " + (dir / "f.scn").string() + " --modules " +
                              vt::kTestModuleDir + " --module-timeout 0.5 --save " + (dir / "saved.scn").string() +
                              " --events " + (dir / "e.jsonl").string() + " --trace " + (dir / "t.csv").string() +
                              " 2>" + (dir / "err").string() + "; echo $? >" + (dir / "status").string() +
                              "; } | cat");
        result.status = std::stoi("0" + readAll(dir / "status"));
        return result;
    }
    std::string file(const char* name) const { return readAll(dir / name); }
    fs::path pids() const { return dir / "pids"; }

private:
    fs::path dir;
};

struct Row {
    const char* fault;
    bool signal;       // ended by a fatal signal
    const char* what;  // what stderr says happened
    const char* where;
    int events;  // lines of --events at least, as far as the run went
};

TEST(ModuleFaults, AModuleThatEndsTheRunIsNamedAndTheOutputsAreKeptWhole) {
    const Row rows[] = {
        {"ovcTimestep:_exit", false, "ended the process with _exit(3)", "in ovcTimestep of vessel \"F\"", 1},
        {"load:exit", false, "called exit()", "while loading", 0},
        {"load:quick_exit", false, "called quick_exit()", "while loading", 0},
        {"ovcTimestep:segv", true, "was killed by signal 11 (SIGSEGV, Segmentation fault)",
         "in ovcTimestep of vessel \"F\"", 1},
        {"load:segv", true, "was killed by signal 11 (SIGSEGV", "while loading", 0},
        {"ovcTimestep:abort", true, "was killed by signal 6 (SIGABRT", "in ovcTimestep of vessel \"F\"", 1},
        {"ovcInit:overflow", true, "was killed by signal 11 (SIGSEGV", "in ovcInit of vessel \"F\"", 0},
        {"ovcSaveState:bus", true, "was killed by signal 7 (SIGBUS", "in ovcSaveState of vessel \"F\"", 4},
        {"ovcConsumeBufferedKey:fpe", true, "was killed by signal 8 (SIGFPE", "in ovcConsumeBufferedKey of vessel \"F\"",
         1},
        {"ovcTimestep:hang", false, "did not return within 0.5 s", "in ovcTimestep of vessel \"F\"", 1},
        {"load:hang", false, "did not return within 0.5 s", "while loading", 0},
    };
    const FaultyRun scenario;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        if (row.signal && sanitizerTakesSignals()) continue;
        const vt::CommandResult result = scenario.run(row.fault);
        const std::string err = scenario.file("err");
        EXPECT_EQ(result.status, 1) << err;
        EXPECT_NE(err.find("module \"faulty_entry\""), std::string::npos) << err;
        // The in-process exit() hooks name the class; the watching process adds the file.
        if (std::string(row.what).find("exit()") == std::string::npos) {
            EXPECT_NE(err.find("/faulty_entry.so\")"), std::string::npos) << err;
        }
        EXPECT_NE(err.find(std::string(row.what)), std::string::npos) << err;
        EXPECT_NE(err.find(std::string(row.where)), std::string::npos) << err;
        EXPECT_EQ(scenario.file("saved.scn"), "old\n");
        const std::string events = scenario.file("e.jsonl");
        const std::string trace = scenario.file("t.csv");
        EXPECT_TRUE(wholeLines(events) && wholeLines(trace) && wholeLines(result.out)) << events << trace;
        EXPECT_GE(std::count(events.begin(), events.end(), '\n'), row.events) << events;
        EXPECT_EQ(trace.rfind("t,vessel,parent,", 0), 0u) << trace;
    }
}

TEST(ModuleFaults, ProcessesAModuleLeavesAreEndedWithAWarningAndTheRunDoesNotWaitForThem) {
    const FaultyRun scenario;
    const auto start = std::chrono::steady_clock::now();
    const vt::CommandResult result = scenario.run("ovcTimestep:fork");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const std::string err = scenario.file("err");
    EXPECT_EQ(result.status, 0) << err;
    EXPECT_NE(err.find("warning: module \"faulty_entry\""), std::string::npos) << err;
    std::vector<pid_t> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(scenario.pids()))
        left.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    EXPECT_FALSE(left.empty());
    for (pid_t pid : left) {
        EXPECT_NE(err.find("left process " + std::to_string(pid) + " running"), std::string::npos) << err;
        EXPECT_NE(::kill(pid, 0), 0) << pid << " still runs";
    }
}

}  // namespace
