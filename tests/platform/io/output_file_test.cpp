// Outputs: regular files through exclusive temporary files and a rename, devices, FIFOs and
// held descriptors written in place, stale temporary files told from live ones, and output
// paths resolved through their links.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/io/operation_failed.h"
#include "platform/io/output_file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace tp {
namespace {

using tp::testing::FileSizeLimit;
using tp::testing::TempDir;
namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The message of the OperationFailed that `f` throws, or "" when it throws none.
template <class F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const OperationFailed& e) {
        return e.what();
    }
    return "";
}

// The temporary file is new, exclusive, in the output's folder and under a name of its own;
// nothing at the fixed names older versions used (a link placed there) is touched.
TEST(OutputFile, ARegularFileIsWrittenToAFreshTemporaryFileAndRenamedIntoPlace) {
    TempDir dir;
    const std::string path = dir / "out.wav";
    Write(dir / "victim.txt", "keep me");
    fs::create_symlink(dir / "victim.txt", dir / "out.wav.part");
    fs::create_symlink(dir / "victim.txt", path + ".tmp-" + std::to_string(::getpid()));
    fs::create_symlink(dir / "victim.txt", dir / "out.wav.tmp");

    OutputFile a(path), b(path);
    ASSERT_FALSE(a.streamed());
    EXPECT_NE(a.temporaryPath(), b.temporaryPath()) << "two writers of one path share nothing";
    for (const OutputFile* f : {&a, &b}) {
        EXPECT_EQ(fs::path(f->temporaryPath()).parent_path(), dir.path);
        EXPECT_TRUE(IsTemporaryFileName(fs::path(f->temporaryPath()).filename().string())) << f->temporaryPath();
        struct stat st {};
        ASSERT_EQ(::lstat(f->temporaryPath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
    }
    a.Write(Bytes("the longer take"));
    b.Write(Bytes("short"));
    EXPECT_FALSE(fs::exists(path)) << "the name appears only when complete";
    b.Commit();
    EXPECT_EQ(Read(path), "short");
    a.Commit();
    EXPECT_EQ(Read(path), "the longer take") << "each take whole, never the other's";
    EXPECT_EQ(Read(dir / "victim.txt"), "keep me");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.wav", "out.wav.part", "out.wav.tmp",
                                                    "out.wav.tmp-" + std::to_string(::getpid()), "victim.txt"}));
}

TEST(OutputFile, AReplacedFileKeepsItsModeAndALinkAtTheNameIsReplacedNotFollowed) {
    TempDir dir;
    Write(dir / "private.json", "old");
    ::chmod((dir / "private.json").c_str(), 0600);
    WriteWholeFile(dir / "private.json", Bytes("new"));
    EXPECT_EQ(fs::status(dir / "private.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Write(dir / "elsewhere.txt", "keep me");
    fs::create_symlink(dir / "elsewhere.txt", dir / "Panorama2.jpg");
    WriteWholeFile(dir / "Panorama2.jpg", Bytes("jpeg"));
    EXPECT_FALSE(fs::is_symlink(dir / "Panorama2.jpg"));
    EXPECT_EQ(Read(dir / "Panorama2.jpg"), "jpeg");
    EXPECT_EQ(Read(dir / "elsewhere.txt"), "keep me");
}

TEST(OutputFile, AFailedWriteKeepsTheOldFileNamesTheReasonAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "out.json";
    Write(path, "old");
    const std::string message = FailureOf([&] {
        FileSizeLimit limit(4096);
        WriteWholeFile(path, std::vector<uint8_t>(256 * 1024, 'x'));
    });
    EXPECT_EQ(message, "cannot write '" + path + "': write: File too large");
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.json"});
}

// What cannot be written is refused at the open, naming it, and nothing is left; a FIFO
// without a reader is refused at once rather than waited on.
TEST(OutputFile, RefusesWhatCannotBeWrittenAtOnceAndLeavesNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    Write(dir / "file", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "folder", "it is a folder"},
        {dir / "missing/x.png", "folder '" + dir / "missing" + "': No such file or directory"},
        {dir / "file/x.png", "folder '" + dir / "file" + "': Not a directory"},
        {dir / "fifo", "it is a FIFO with no reader"},
        {"/proc/x.png", "folder '/proc'"},  // a file system that takes no new files (even for root)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto began = std::chrono::steady_clock::now();
        const std::string message = FailureOf([&] { OutputFile f(c.path); });
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
        EXPECT_EQ(message.rfind("cannot write '" + c.path + "': ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"fifo", "file", "folder"}));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// Devices and FIFOs, through links or not, take the bytes in place and stay what they are.
TEST(OutputFile, DevicesAndFifosAreStreamedToInPlaceAndNeverReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    const std::string text(300000, 'p');  // more than a pipe holds: the writer waits for the reader
    for (const std::string& path : {dir / "fifo", dir / "link-to-fifo"}) {
        SCOPED_TRACE(path);
        std::string got;
        std::thread reader([&] {
            const int fd = ::open((dir / "fifo").c_str(), O_RDONLY);
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
            ::close(fd);
        });
        OutputFile f;
        for (int i = 0; i < 1000 && !f.isOpen(); ++i) {  // until the reader has opened its end
            try {
                f = OutputFile(path);
            } catch (const OperationFailed&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_TRUE(f.isOpen());
        EXPECT_TRUE(f.streamed());
        EXPECT_EQ(f.temporaryPath(), "");
        f.Write(text);
        f.Commit();
        reader.join();
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    }
    WriteWholeFile("/dev/null", Bytes("gone"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(FailureOf([] { WriteWholeFile("/dev/full", Bytes("x")); }),
              "cannot write '/dev/full': write: No space left on device");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"fifo", "link-to-fifo"}));
}

// /dev/stdout and its kin mean the descriptor the process holds: the bytes go where it points,
// at its offset, and nothing is made or renamed (a run's stdout redirected to a file).
TEST(OutputFile, ADescriptorTheProcessHoldsIsWrittenWhereItStands) {
    TempDir dir;
    const std::string path = dir / "redirected.txt";
    Write(path, "before;");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        SCOPED_TRACE(name);
        OutputFile f(name);
        EXPECT_TRUE(f.streamed());
        f.Write(Bytes("x;"));
        f.Commit();
    }
    ::close(fd);
    EXPECT_EQ(Read(path), "before;x;x;");
    ::stat(path.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
    EXPECT_EQ(Names(dir), std::vector<std::string>{"redirected.txt"});

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_NE(FailureOf([&] { OutputFile f("/dev/fd/" + std::to_string(pipeEnds[0])); }).find("not open for writing"),
              std::string::npos);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

extern "C" void Interrupt(int) { InterruptOutputWaits(); }

// A reader that opened the FIFO and never reads: the write waits, and a stop signal ends the
// wait with an error a second later, instead of the write starting over; so does a wait that
// begins after the signal. Another signal alone does not end it.
TEST(OutputFile, ASignalEndsAWriteThatWaitsForAReader) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct sigaction action {}, before1 {}, before2 {};
    action.sa_flags = SA_RESTART;  // as the app's stop signals: calls under way restart
    action.sa_handler = [](int) {};
    sigaction(SIGUSR2, &action, &before2);
    action.sa_handler = Interrupt;
    sigaction(SIGUSR1, &action, &before1);
    const std::string expected = "cannot write '" + dir / "fifo" + "': write: interrupted by a signal while waiting for the reader";
    const pthread_t self = ::pthread_self();
    {
        OutputFile f(dir / "fifo");
        std::thread signaller([self] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::pthread_kill(self, SIGUSR2);  // not a stop: the write waits on
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::pthread_kill(self, SIGUSR1);
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf([&] { f.Write(std::string(1 << 20, 'x')); }), expected);
        const auto took = std::chrono::steady_clock::now() - began;
        signaller.join();
        EXPECT_GE(took, std::chrono::milliseconds(500)) << "ended by the signal that was not a stop";
        EXPECT_LT(took, std::chrono::milliseconds(3000));
        EXPECT_THROW(f.Commit(), OperationFailed) << "the failure stays";
    }
    {
        OutputFile f(dir / "fifo");  // the pipe is full: this one waits from its first byte
        EXPECT_EQ(FailureOf([&] { f.Write(std::string(1 << 20, 'x')); }), expected);
    }
    InterruptOutputWaits(false);
    sigaction(SIGUSR1, &before1, nullptr);
    sigaction(SIGUSR2, &before2, nullptr);
    ::close(reader);
}

TEST(IsTemporaryFileName, OnlyOurOwnPattern) {
    OutputFile f(::testing::TempDir() + "x.json");
    EXPECT_TRUE(IsTemporaryFileName(fs::path(f.temporaryPath()).filename().string()));
    f.Discard();
    for (const char* name : {"a.touchpiano-0123456789ab.tmp", "Panorama2.jpg.touchpiano-zzzzzzzzzzzz.tmp"})
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
    for (const char* name : {".touchpiano-0123456789ab.tmp", "a.touchpiano-0123456789a.tmp",
                             "a.touchpiano-0123456789abc.tmp", "a.touchpiano-0123456789AB.tmp",
                             "a.touchpiano-0123456789il.tmp", "a.touchpiano-0123456789ab.tmp~", "a.wav.part",
                             "Panorama2.jpg.tmp-1234", "a.tmp"})
        EXPECT_FALSE(IsTemporaryFileName(name)) << name;
}

// A file of our pattern is removed only when no live process holds it, and only if it is a
// regular file; nothing else in the folder is touched.
TEST(RemoveStaleTemporaryFiles, RemovesWhatAKilledRunLeftAndNothingElse) {
    TempDir dir;
    // Left by a run that was killed: nobody holds its lock any more. (A real SIGKILL mid-run
    // is in the program's own tests.)
    Write(dir / "take.wav.touchpiano-0123456789ab.tmp", "half a take");
    const std::vector<std::string> left = {"take.wav.touchpiano-0123456789ab.tmp"};
    OutputFile live(dir / "Panorama2.jpg");  // a run under way
    Write(dir / "notes.touchpiano-0123456789ab.tmp~", "a user's file");
    Write(dir / "d.json.tmp-1234", "another program's file");
    fs::create_directory(dir / "folder.touchpiano-0123456789ab.tmp");
    fs::create_symlink(dir / "notes.touchpiano-0123456789ab.tmp~", dir / "link.touchpiano-0123456789ab.tmp");
    Write(dir / "script.touchpiano-0123456789ab.tmp", "an input of the run");
    const std::vector<std::string> before = Names(dir);

    const FileIdentity input = *IdentityOf(dir / "script.touchpiano-0123456789ab.tmp");
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.str(), {input}), std::vector<std::string>{dir / left[0]});
    std::vector<std::string> after = before;
    after.erase(std::find(after.begin(), after.end(), left[0]));
    EXPECT_EQ(Names(dir), after);
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.str() + "/", {input}), std::vector<std::string>{}) << "nothing more";
    live.Write(Bytes("jpeg"));
    live.Commit();
    EXPECT_EQ(Read(dir / "Panorama2.jpg"), "jpeg");
}

TEST(ResolvedOutputPath, FollowsEveryLinkADanglingOneToItsTarget) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    fs::create_symlink("d.json", dir / "dangling.log");      // relative, to nothing yet
    fs::create_symlink(dir / "dangling.log", dir / "chain");  // a link to that link
    const std::string target = (fs::weakly_canonical(dir.path) / "d.json").string();
    EXPECT_EQ(ResolvedOutputPath(dir / "dangling.log"), target);
    EXPECT_EQ(ResolvedOutputPath(dir / "chain"), target);
    EXPECT_EQ(ResolvedOutputPath(dir / "d.json"), target);
    EXPECT_EQ(ResolvedOutputPath(dir / "alias/x.wav"), ResolvedOutputPath(dir / "real/x.wav"));
    EXPECT_EQ(ResolvedOutputPath(dir.str() + "/real/../real/./x.wav"), ResolvedOutputPath(dir / "real/x.wav"));
    EXPECT_NE(ResolvedOutputPath(dir / "real/x.wav"), ResolvedOutputPath(dir / "real/y.wav"));
}

}  // namespace
}  // namespace tp
