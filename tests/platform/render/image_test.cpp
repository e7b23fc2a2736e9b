// PNG writing and reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/render/image.h"

namespace tp::render {
namespace {

namespace fs = std::filesystem;

// Writes small images as PNG files into a scratch directory, then checks the pixels read back, the
// error text and what is left on disk. The directory is named after the process id and shared by
// both tests, so each removes it at its end. The counts of directory entries hold only when it
// starts out empty.
fs::path TempDir() {
    fs::path dir = fs::temp_directory_path() / ("tp_render_png_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

TEST(Png, RoundTripKeepsEveryPixelAndReplacesAtomically) {
    Image img;
    img.width = 5;
    img.height = 3;
    // Every product stays within a byte (at most 200), and alpha varies too, so a lost or swapped
    // channel shows up. Pixel (4, 2) is 200, 200, 6, 251.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 100),
                                             static_cast<uint8_t>(x + y), static_cast<uint8_t>(255 - x)});
    fs::path dir = TempDir();
    std::string path = (dir / "out.png").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");  // an older file to be replaced
        std::fputs("old", f);
        std::fclose(f);
    }
    std::string error;
    ASSERT_TRUE(WritePng(img, path, &error)) << error;
    Image back;
    ASSERT_TRUE(ReadPng(path, back, &error)) << error;
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.rgba, img.rgba);
    // Only the PNG is left: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    fs::remove_all(dir);
}

TEST(Png, FailuresNameThePathAndLeaveNothing) {
    Image img;
    img.width = img.height = 2;
    img.rgba.assign(16, 200);
    std::string error;

    const std::string missingDir = "/nonexistent-dir-for-tp/shot.png";
    EXPECT_FALSE(WritePng(img, missingDir, &error));
    EXPECT_NE(error.find(missingDir), std::string::npos) << error;

    fs::path dir = TempDir();
    fs::path asDir = dir / "taken";
    fs::create_directories(asDir);  // a directory where the file should go: rename fails
    EXPECT_FALSE(WritePng(img, asDir.string(), &error));
    EXPECT_NE(error.find(asDir.string()), std::string::npos) << error;
    // The one entry is the "taken" directory itself; a temporary file left by the failed rename
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    Image broken = img;
    // Three bytes cannot hold 2 x 2 pixels of four bytes, which need 16.
    broken.rgba.resize(3);
    EXPECT_FALSE(WritePng(broken, (dir / "b.png").string(), &error));
    EXPECT_NE(error.find("b.png"), std::string::npos) << error;

    Image out;
    // The error string still holds the text of the call before, so a file name of its own is what
    // shows that this call set it.
    EXPECT_FALSE(ReadPng((dir / "none.png").string(), out, &error));
    EXPECT_NE(error.find("none.png"), std::string::npos) << error;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tp::render
