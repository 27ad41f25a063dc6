// The output path: what each kind of target becomes, what is refused before
// anything runs, and what a failed or interrupted write leaves behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host/sim/atomic_file.h"
#include "host/sim/output.h"
#include "tests/sim_support.h"

namespace {

namespace fs = std::filesystem;
using vh::OutputTarget;

// Every name in the folder, hidden temporary files too.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// A FIFO with a reader on another thread that collects what arrives.
struct PipeReader {
    std::future<std::string> received;
    explicit PipeReader(const fs::path& fifo) {
        ::mkfifo(fifo.c_str(), 0600);
        received = std::async(std::launch::async, [fifo] { return st::readFile(fifo); });
    }
};

// --- a table of targets ----------------------------------------------------

struct TargetCase {
    const char* what;
    // Makes the situation in `dir`; returns the outputs and inputs to check.
    std::function<std::pair<std::vector<OutputTarget>, std::vector<fs::path>>(const fs::path& dir)> setUp;
    const char* refusal;  // part of the message when refused; null when accepted
    // After writeOutput("new\n") to the first output: what must hold.
    std::function<void(const fs::path& dir)> afterWrite;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.what; }

std::vector<OutputTarget> one(const fs::path& p, const char* option = "--out") { return {{p.string(), option}}; }

const TargetCase kTargets[] = {
    {"a regular file is replaced whole, keeping its permissions",
     [](const fs::path& d) {
         st::writeFile(d / "f", "old\n");
         ::chmod((d / "f").c_str(), 0640);
         return std::pair{one(d / "f"), std::vector<fs::path>{}};
     },
     nullptr,
     [](const fs::path& d) {
         EXPECT_EQ(st::readFile(d / "f"), "new\n");
         EXPECT_EQ(fs::status(d / "f").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         EXPECT_EQ(entries(d), std::vector<std::string>{"f"});
     }},
    {"a new name in an existing folder is created",
     [](const fs::path& d) { return std::pair{one(d / "new.txt"), std::vector<fs::path>{}}; }, nullptr,
     [](const fs::path& d) {
         EXPECT_EQ(st::readFile(d / "new.txt"), "new\n");
         EXPECT_EQ(entries(d), std::vector<std::string>{"new.txt"});
     }},
    {"a symlink writes through: the file it names is replaced, the link stays",
     [](const fs::path& d) {
         fs::create_directory(d / "real");
         st::writeFile(d / "real" / "f", "old\n");
         fs::create_symlink("real/f", d / "link");
         return std::pair{one(d / "link"), std::vector<fs::path>{}};
     },
     nullptr,
     [](const fs::path& d) {
         EXPECT_TRUE(isLink(d / "link"));
         EXPECT_EQ(st::readFile(d / "real" / "f"), "new\n");
         EXPECT_EQ(entries(d / "real"), std::vector<std::string>{"f"}) << "the temporary file sat beside the target";
     }},
    {"a chain of links ending nowhere yet creates the file at its end",
     [](const fs::path& d) {
         fs::create_symlink("second", d / "first");
         fs::create_symlink(d / "end.txt", d / "second");
         return std::pair{one(d / "first"), std::vector<fs::path>{}};
     },
     nullptr,
     [](const fs::path& d) {
         EXPECT_TRUE(isLink(d / "first"));
         EXPECT_TRUE(isLink(d / "second"));
         EXPECT_EQ(st::readFile(d / "end.txt"), "new\n");
     }},
    {"a character device is written as a stream and stays a device",
     [](const fs::path& d) {
         // A null device of our own where allowed, so that a fault cannot harm
         // the machine's; without the right to make one, nor to harm /dev/null.
         ::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return std::pair{one(fs::exists(d / "null") ? d / "null" : fs::path("/dev/null")), std::vector<fs::path>{}};
     },
     nullptr,
     [](const fs::path& d) {
         if (fs::exists(d / "null")) {
             EXPECT_TRUE(fs::is_character_file(d / "null"));
         }
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
     }},
    {"a directory is refused",
     [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return std::pair{one(d / "sub"), std::vector<fs::path>{}};
     },
     "is a directory", nullptr},
    {"a name in a missing folder is refused",
     [](const fs::path& d) { return std::pair{one(d / "missing" / "f"), std::vector<fs::path>{}}; },
     "/missing does not exist", nullptr},
    {"a name under a file is refused",
     [](const fs::path& d) {
         st::writeFile(d / "plain", "x");
         return std::pair{one(d / "plain" / "f"), std::vector<fs::path>{}};
     },
     "plain is not a folder", nullptr},
    {"the input itself is refused, also through a link",
     [](const fs::path& d) {
         st::writeFile(d / "s.scn", "scenario\n");
         fs::create_symlink("s.scn", d / "alias");
         return std::pair{one(d / "alias", "--events"), std::vector<fs::path>{d / "s.scn"}};
     },
     "is the input", nullptr},
    {"two outputs on one file (a hard link) are refused",
     [](const fs::path& d) {
         st::writeFile(d / "a", "x");
         fs::create_hard_link(d / "a", d / "b");
         return std::pair{std::vector<OutputTarget>{{(d / "a").string(), "--events"}, {(d / "b").string(), "--trace"}},
                          std::vector<fs::path>{}};
     },
     "is the same file as --events", nullptr},
    {"two outputs on one new name, spelt apart, are refused",
     [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return std::pair{std::vector<OutputTarget>{{(d / "n.csv").string(), "--events"},
                                                    {(d / "sub" / ".." / "n.csv").string(), "--trace"}},
                          std::vector<fs::path>{}};
     },
     "is the same file as --events", nullptr},
    {"standard output twice is refused",
     [](const fs::path&) {
         return std::pair{std::vector<OutputTarget>{{"-", "--events"}, {"-", "--trace"}}, std::vector<fs::path>{}};
     },
     "only one output can go to standard output, and --events - does", nullptr},
    {"an empty name is refused",
     [](const fs::path&) { return std::pair{std::vector<OutputTarget>{{"", "--save"}}, std::vector<fs::path>{}}; },
     "no file name given", nullptr},
    {"a loop of links is refused",
     [](const fs::path& d) {
         fs::create_symlink("b", d / "a");
         fs::create_symlink("a", d / "b");
         return std::pair{one(d / "a"), std::vector<fs::path>{}};
     },
     "cannot follow the link", nullptr},
};

class OutputTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputTargets, AreCheckedBeforeAnythingRunsAndWrittenAsTheyAre) {
    const TargetCase& c = GetParam();
    st::TempDir dir;
    const auto [outputs, inputs] = c.setUp(dir.path());
    const std::vector<std::string> problems = vh::checkOutputs(outputs, inputs);
    if (c.refusal != nullptr) {
        ASSERT_EQ(problems.size(), 1u) << "exactly the one problem";
        EXPECT_NE(problems[0].find(c.refusal), std::string::npos) << problems[0];
        const OutputTarget& refused = outputs.back();
        EXPECT_EQ(problems[0].rfind(refused.label(), 0), 0u) << "the message starts with the output: " << problems[0];
        return;
    }
    ASSERT_EQ(problems, std::vector<std::string>{});
    vh::writeOutput(outputs[0], "new\n");
    c.afterWrite(dir.path());
}

INSTANTIATE_TEST_SUITE_P(EachKind, OutputTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// The refusals above name the option and file; these name the cause as well.
TEST(OutputTargets, RefusalsSayWhy) {
    st::TempDir dir;
    fs::create_directory(dir / "sub");
    st::writeFile(dir / "s.scn", "x");
    const OutputTarget targets[] = {{(dir / "sub").string(), "--json"}, {(dir / "s.scn").string(), "--save"}};
    const fs::path inputs[] = {dir / "s.scn"};
    const auto problems = vh::checkOutputs(targets, inputs);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "--json " + (dir / "sub").string() + ": is a directory");
    EXPECT_EQ(problems[1], "--save " + (dir / "s.scn").string() + ": is the input " + (dir / "s.scn").string() +
                               "; it would be overwritten");
}

TEST(OutputTargets, AFifoIsWrittenAsAStreamAndStaysAFifo) {
    st::TempDir dir;
    PipeReader reader(dir / "pipe");
    const OutputTarget target{(dir / "pipe").string(), "--trace"};
    EXPECT_EQ(vh::checkOutputs({&target, 1}), std::vector<std::string>{});
    vh::writeOutput(target, "through the pipe\n");
    EXPECT_EQ(reader.received.get(), "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// Root passes every permission check, so the folder is tried by an
// unprivileged child when the test runs as root.
TEST(OutputTargets, AFolderThisProcessCannotWriteIsRefused) {
    st::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const OutputTarget target{(dir / "locked" / "f").string(), "--save"};
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            const auto problems = vh::checkOutputs({&target, 1});
            const bool said = problems.size() == 1 && problems[0].find("is not writable") != std::string::npos;
            std::_Exit(said ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- failures leave the old file whole ------------------------------------

TEST(OutputFailures, AFullDeviceIsAnErrorNamingIt) {
    try {
        vh::writeOutput({"/dev/full", "--json"}, std::string(100000, 'x'));
        FAIL() << "a write to /dev/full succeeded";
    } catch (const vh::OutputError& e) {
        EXPECT_STREQ(e.what(), "--json /dev/full: cannot write: No space left on device");
    }
}

// Writes a long trace to `file` under a file size limit, which makes the
// file system refuse the write as a full disk would; exits 0 when the
// failure is reported as it should be.
[[noreturn]] void writeBeyondTheSizeLimit(const fs::path& file) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        vh::OutputStream out({file.string(), "--trace"});
        for (int i = 0; i < 1000; ++i) out.stream() << "a row of the new trace, long enough to pass the limit\n";
        out.commit();
    } catch (const vh::OutputError& e) {
        const std::string m = e.what();
        std::_Exit(m.rfind("--trace " + file.string() + ": cannot write: File too large", 0) == 0 ? 0 : 2);
    }
    std::_Exit(1);
}

TEST(OutputFailures, AWriteErrorLeavesTheOldFileWholeAndNoTemporaryFile) {
    st::TempDir dir;
    const fs::path file = dir / "trace.csv";
    st::writeFile(file, "the old trace\n");
    EXPECT_EXIT(writeBeyondTheSizeLimit(file), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(st::readFile(file), "the old trace\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"trace.csv"});
}

// The file is there when the command starts and a folder by the time its
// output commits: the rename fails, the output is named once, and the new
// content is not left behind under a temporary name.
TEST(OutputFailures, AFailedReplaceNamesTheOutputOnceAndLeavesNoTemporaryFile) {
    st::TempDir dir;
    const fs::path file = dir / "s.scn";
    st::writeFile(file, "old\n");
    vh::OutputStream out({file.string(), "--save"});
    out.stream() << "new\n";
    fs::remove(file);
    fs::create_directories(file / "inside");
    try {
        out.commit();
        FAIL() << "a file replaced a folder";
    } catch (const vh::OutputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--save " + file.string() + ": cannot replace: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"s.scn"});
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST(OutputFailures, AStreamNeverCommittedLeavesTheFileAsItWas) {
    for (const auto kind : {vh::AtomicFile::Temporary::anonymousIfPossible, vh::AtomicFile::Temporary::named}) {
        st::TempDir dir;
        st::writeFile(dir / "f", "old\n");
        {
            vh::OutputStream out({(dir / "f").string(), "--events"});
            out.stream() << std::string(200000, 'n');  // more than a buffer's worth reaches the file
        }
        {
            vh::AtomicFile file(dir / "f", kind);
            file.write("half");
        }
        EXPECT_EQ(st::readFile(dir / "f"), "old\n");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"f"});
    }
}

TEST(OutputFailures, AProcessKilledMidWriteLeavesNoTemporaryFile) {
    st::TempDir dir;
    if (!vh::AtomicFile(dir / "probe").anonymous())
        GTEST_SKIP() << "the file system of " << dir.path() << " has no anonymous files; a kill leaves the named one";
    st::writeFile(dir / "events.jsonl", "old\n");
    EXPECT_EXIT(
        {
            vh::OutputStream out({(dir / "events.jsonl").string(), "--events"});
            out.stream() << std::string(200000, 'e');
            out.stream().flush();
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(st::readFile(dir / "events.jsonl"), "old\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"events.jsonl"});
}

TEST(OutputFailures, AnAtomicWriteNeverReplacesWhatIsNoRegularFile) {
    st::TempDir dir;
    ::mkfifo((dir / "pipe").c_str(), 0600);
    fs::create_directory(dir / "sub");
    for (const char* name : {"pipe", "sub"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(vh::writeFileAtomically(dir / name, "x"), vh::SaveError);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(OutputFailures, TheNamedFallbackStillReplacesAtomically) {
    st::TempDir dir;
    fs::create_symlink("target", dir / "link");
    st::writeFile(dir / "target", "old\n");
    vh::AtomicFile file(dir / "link", vh::AtomicFile::Temporary::named);
    EXPECT_FALSE(file.anonymous());
    file.write("new\n");
    EXPECT_EQ(st::readFile(dir / "target"), "old\n") << "nothing shows before the commit";
    file.commit();
    EXPECT_EQ(st::readFile(dir / "target"), "new\n");
    EXPECT_TRUE(isLink(dir / "link"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link", "target"}));
}

// --- standard output --------------------------------------------------------

// Runs `body` in a child whose descriptor 1 is a pipe; returns what came out.
std::string standardOutputOf(const std::function<void()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        body();
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

TEST(StandardOutput, AShieldKeepsTheHostsOutputApartFromWhatModulesWrite) {
    const std::string out = standardOutputOf([] {
        std::optional<vh::OutputStream> host;
        {
            const vh::StandardOutputShield shield;
            host.emplace(OutputTarget{"-", "--events"});
            host->stream() << "host line 1\n";
            std::printf("module printf\n");
            if (::write(STDOUT_FILENO, "module write\n", 13) < 0) std::_Exit(4);
            ::close(STDOUT_FILENO);  // a module closes "its" standard output
            host->stream() << "host line 2\n";
            host->commit();
        }
    });
    EXPECT_EQ(out, "host line 1\nhost line 2\n");
}

TEST(StandardOutput, WhatACommandPrintedBeforeComesFirst) {
    const std::string out = standardOutputOf([] {
        std::cout << "report line\n";
        std::printf("summary line\n");
        vh::writeOutput({"-", "--json"}, "{\"json\": true}\n");
        std::cout << "after\n";
        std::cout.flush();
    });
    EXPECT_EQ(out, "report line\nsummary line\n{\"json\": true}\nafter\n");
}

TEST(StandardOutput, ANameForTheFileStdoutIsIsWrittenAsStandardOutput) {
    EXPECT_TRUE(vh::writesToStandardOutput({"-", ""}));
    const std::string out = standardOutputOf([] {
        if (!vh::writesToStandardOutput({"/dev/stdout", "--json"})) std::_Exit(5);
        vh::OutputStream json({"/dev/stdout", "--json"});
        const vh::StandardOutputShield shield;  // /dev/stdout now names stderr; the stream keeps stdout
        json.stream() << "{}\n";
        json.commit();
    });
    EXPECT_EQ(out, "{}\n");
}

}  // namespace
