/*
 * Encodes RGBA8 images as PNG with stb and reads image files back into the same layout. Both
 * WritePng overloads rest on EncodePng, which builds the whole PNG in memory before the output
 * file gets a byte. OperationFailed is caught here and turned into a false result with a message.
 */
#include "platform/render/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/io/operation_failed.h"

namespace tp::render {
namespace {

// Write callback for stb, which may deliver one PNG in several pieces, so each is added at the
// end.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image) {
    std::vector<uint8_t> png;
    // stb gets a bare pointer and would read past a short buffer. A 2x3 image must have exactly 24
    // bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return png;
    if (!stbi_write_png_to_func(Append, &png, image.width, image.height, 4, image.rgba.data(), image.width * 4))
        png.clear();
    return png;
}

bool WritePng(const Image& image, OutputFile& file, std::string* error) {
    const std::vector<uint8_t> png = EncodePng(image);
    try {
        // Thrown so that an encoding failure takes the same discard-and-report path as a failed
        // write.
        if (png.empty()) throw OperationFailed("cannot write '" + file.path() + "': the image is empty or does not encode");
        file.Write(png);
        file.Commit();
    } catch (const OperationFailed& e) {
        file.Discard();
        if (error) *error = e.what();
        return false;
    }
    return true;
}

bool WritePng(const Image& image, const std::string& path, std::string* error) {
    try {
        // Inside the try to cover the constructor; the overload called next handles write failures
        // itself.
        OutputFile file(path);
        return WritePng(image, file, error);
    } catch (const OperationFailed& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool ReadPng(const std::string& path, Image& out, std::string* error) {
    int w = 0, h = 0, channels = 0;
    // The final 4 makes stb convert to RGBA whatever the file holds; `channels` only receives the
    // file's own count.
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
