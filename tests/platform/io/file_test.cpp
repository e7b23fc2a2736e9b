// Bounded reads of input files, file identity, and whole-file writes that never leave a
// temporary file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/io/operation_failed.h"
#include "platform/io/regular_file.h"
#include "platform/io/storage.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace tp {
namespace {

using tp::testing::FileSizeLimit;
using tp::testing::TempDir;
namespace fs = std::filesystem;

size_t Entries(const TempDir& dir) { return size_t(std::distance(fs::directory_iterator(dir.path), {})); }

TEST(ReadRegularFile, ReadsPlainFilesAndRefusesEverythingElseWithoutReading) {
    TempDir dir;
    std::ofstream(dir / "small.txt") << "0123456789";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open without O_NONBLOCK would hang
    fs::create_directory(dir / "folder");
    EXPECT_EQ(ReadRegularFile(dir / "small.txt", 10), "0123456789");

    struct Case {
        std::string path;
        uint64_t cap;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "missing.txt", 100, "No such file or directory"},
        {dir / "folder", 100, "not a regular file (a folder)"},
        {dir / "fifo", 100, "not a regular file (a FIFO)"},
        {"/dev/zero", 100, "not a regular file (a character device)"},
        {dir / "small.txt", 9, "too large (10 bytes; at most 9 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ReadRegularFile(c.path, c.cap);
            ADD_FAILURE() << "read";
        } catch (const FileReadError& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(std::string(e.what()), c.path + ": " + c.reason);
        }
    }
}

TEST(IdentityOf, LinksShareTheIdentityOfTheirFile) {
    TempDir dir;
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "b") << "b";
    fs::create_hard_link(dir / "a", dir / "hard");
    fs::create_symlink(dir / "a", dir / "soft");
    ASSERT_TRUE(IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir / "hard"), IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir / "soft"), IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir.str() + "/./a"), IdentityOf(dir / "a"));
    EXPECT_NE(IdentityOf(dir / "b"), IdentityOf(dir / "a"));
    EXPECT_FALSE(IdentityOf(dir / "missing"));
}

TEST(WriteFileReplacing, AFailedWriteKeepsTheOldFileNamesTheReasonAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "out.json";
    std::ofstream(path) << "old";
    const std::vector<uint8_t> big(64 * 1024, 'x');
    try {
        FileSizeLimit limit(4096);
        WriteFileReplacing(path, big);
        ADD_FAILURE() << "written";
    } catch (const OperationFailed& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(Entries(dir), 1u);
}

TEST(CheckCanReplace, RefusesWhatCannotBeWrittenAndLeavesNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "file") << "x";
    EXPECT_NO_THROW(CheckCanReplace(dir / "new.png"));
    EXPECT_NO_THROW(CheckCanReplace(dir / "file"));
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "folder", "it is a folder"},
        {dir / "missing/x.png", "No such file or directory"},
        {dir / "file/x.png", "is not a folder"},
        {"/proc/x.png", "/proc"},  // a file system that takes no new files (even for root)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            CheckCanReplace(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const OperationFailed& e) {
            EXPECT_NE(std::string(e.what()).find("'" + c.path + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Entries(dir), 2u);
}

}  // namespace
}  // namespace tp
