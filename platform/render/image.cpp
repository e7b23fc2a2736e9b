#include "platform/render/image.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tp::render {
namespace {

void WriteToFile(void* context, void* data, int size) {
    auto* f = static_cast<std::FILE**>(context);
    if (*f && std::fwrite(data, 1, static_cast<size_t>(size), *f) != static_cast<size_t>(size)) {
        std::fclose(*f);
        *f = nullptr;
    }
}

}  // namespace

bool WritePng(const Image& image, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot write PNG '" + path + "': " + why;
        return false;
    };
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return fail("image is empty or its buffer does not match its size");

    std::string temp = path + ".tmp-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail(std::strerror(errno));
    // stb writes through the callback so failures surface here rather than in stb's stdio.
    int ok = stbi_write_png_to_func(WriteToFile, &f, image.width, image.height, 4, image.rgba.data(),
                                    image.width * 4);
    bool written = ok && f && std::fflush(f) == 0;
    int saved = errno;
    // A close can still fail (the last bytes on a network or full file system).
    if (f && std::fclose(f) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        std::remove(temp.c_str());
        return fail(ok ? std::strerror(saved) : "PNG encoding failed");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        saved = errno;
        std::remove(temp.c_str());
        return fail(std::strerror(saved));
    }
    return true;
}

bool ReadPng(const std::string& path, Image& out, std::string* error) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) {
        if (error) *error = "cannot read image '" + path + "': " + stbi_failure_reason();
        return false;
    }
    out.width = w;
    out.height = h;
    out.rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
    stbi_image_free(data);
    return true;
}

}  // namespace tp::render
