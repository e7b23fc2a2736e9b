// Bounded reads of input files and file identity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/io/regular_file.h"
#include "support/temp_dir.h"

namespace tp {
namespace {

using tp::testing::TempDir;
namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsPlainFilesAndRefusesEverythingElseWithoutReading) {
    TempDir dir;
    std::ofstream(dir / "small.txt") << "0123456789";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open without O_NONBLOCK would hang
    fs::create_directory(dir / "folder");
    // The cap is inclusive: ten bytes pass with a cap of 10, while the last case below refuses the
    // same file with a cap of 9.
    EXPECT_EQ(ReadRegularFile(dir / "small.txt", 10), "0123456789");

    struct Case {
        std::string path;
        uint64_t cap;
        const char* reason;
    };
    // /dev/zero never runs out of bytes, so it has to be refused by its type; reading until the
    // end would not return.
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
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "read";
        } catch (const FileReadError& e) {
            // reason() leaves the path out, and what() puts it in front with a colon and a space.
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
    // Two empty optionals compare equal, so without this check the comparisons below could pass
    // with no file found.
    ASSERT_TRUE(IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir / "hard"), IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir / "soft"), IdentityOf(dir / "a"));
    EXPECT_EQ(IdentityOf(dir.str() + "/./a"), IdentityOf(dir / "a"));
    EXPECT_NE(IdentityOf(dir / "b"), IdentityOf(dir / "a"));
    // A missing file gives an empty result, not an exception.
    EXPECT_FALSE(IdentityOf(dir / "missing"));
}

}  // namespace
}  // namespace tp
