// Decodes JPEG files with plain libjpeg, apart from the encoder under test.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs size_t and FILE declared before it

namespace tp::testing {

struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> rgb;  // rows top-down, `components` bytes a pixel
    std::vector<std::string> app1;   // payloads of the APP1 segments
    std::vector<unsigned> luminanceQuant;  // table 0 in natural order, 64 entries (empty: none)
    const unsigned char* Pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * size_t(components)]; }
};

// False, with `error` set, for a file that is missing or not a whole JPEG.
inline bool DecodeJpeg(const std::string& path, DecodedJpeg& out, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    } errors;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<Errors*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    };
    if (setjmp(errors.jump)) {
        *error = std::string("libjpeg: ") + errors.message;
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    if (JQUANT_TBL* q = info.quant_tbl_ptrs[0])
        out.luminanceQuant.assign(std::begin(q->quantval), std::end(q->quantval));
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) out.app1.emplace_back(reinterpret_cast<char*>(m->data), m->data_length);
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.components = info.output_components;
    out.rgb.resize(size_t(out.width) * size_t(out.height) * size_t(out.components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out.rgb[size_t(info.output_scanline) * size_t(out.width) * size_t(out.components)];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return true;
}

// The quality (1 to 100, libjpeg's scale) whose scaled standard luminance table is the
// file's table exactly; -1 when none is.
inline int JpegQualityOf(const DecodedJpeg& img) {
    static const unsigned kStandard[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19,  26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29,  51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64,  81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    if (img.luminanceQuant.size() != 64) return -1;
    for (int q = 1; q <= 100; ++q) {
        const unsigned scale = q < 50 ? 5000u / unsigned(q) : 200u - 2u * unsigned(q);
        bool same = true;
        for (int i = 0; i < 64 && same; ++i) {
            unsigned v = (kStandard[i] * scale + 50) / 100;
            v = v < 1 ? 1 : v > 255 ? 255 : v;
            same = v == img.luminanceQuant[size_t(i)];
        }
        if (same) return q;
    }
    return -1;
}

}  // namespace tp::testing
