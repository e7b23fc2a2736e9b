/*
 * Walks a font file in stages and returns the first problem met as text, or an empty string at the
 * end. The table directory comes first, then the few header fields that give counts and formats,
 * then each glyph's outline, then the nesting of composite glyphs and last the character map.
 * Span's number readers check nothing themselves, so the stages depend on their order: a later one
 * reads at offsets whose range an earlier one has established. The glyph pass also collects the
 * parts of each composite, which the nesting pass then walks.
 */
#include "platform/render/font_file_check.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tp::render {

namespace {

// A view of the file that owns nothing. The readers take big-endian values at any alignment and do
// no range check, so the caller has to establish the range first.
struct Span {
    const unsigned char* p = nullptr;
    size_t size = 0;
    // Subtracts rather than adding `at + n`, which could wrap for large values from the file. With
    // size 100, at 90 and n 20, the test is 20 <= 10 and fails.
    bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint16_t U16(size_t at) const { return uint16_t(p[at] << 8 | p[at + 1]); }
    int16_t S16(size_t at) const { return int16_t(U16(at)); }
    uint32_t U32(size_t at) const { return uint32_t(U16(at)) << 16 | U16(at + 2); }
};

// The bytes an outline needs, for a glyph of `length` bytes at `at` in glyf; "" when it fits.
std::string SimpleGlyphProblem(const Span& g, size_t at, size_t length, int contours) {
    // Needs `length` >= 10 and `contours` > 0, both tested by the caller, since the first read
    // lies past the 10-byte glyph header.
    auto cut = [] { return std::string("a glyph outline runs past its end"); };
    size_t end = at + length;
    size_t p = at + 10;
    // Room for the contour end points, two bytes each, and the two-byte instruction length after
    // them.
    if (p + size_t(contours) * 2 + 2 > end) return cut();
    // Each entry is the index of a contour's last point, so the final one gives the count: ends 3
    // and 7 mean 8 points. That holds only if the entries never decrease, which the loop below
    // tests.
    size_t points = size_t(g.U16(p + size_t(contours) * 2 - 2)) + 1;
    for (int c = 1; c < contours; ++c)
        if (g.U16(p + size_t(c) * 2) < g.U16(p + size_t(c - 1) * 2)) return "a glyph's contours are out of order";
    p += size_t(contours) * 2;
    // This may step past `end`. There is at least one point, so the flag loop runs and its first
    // test catches that.
    p += 2 + g.U16(p);  // instructions
    size_t xBytes = 0, yBytes = 0;
    for (size_t n = 0; n < points;) {
        if (p >= end) return cut();
        uint8_t flags = g.p[p++];
        size_t repeat = 1;
        // Bit 8 means that a count byte follows, saying how many more points share these flags.
        if (flags & 8) {
            if (p >= end) return cut();
            repeat += g.p[p++];
        }
        // A coordinate takes one byte if its short bit is set, none if it repeats the previous
        // value, else two. Flags 0x0A with repeat byte 3 cover 4 points and add 4 bytes of x and 8
        // of y.
        xBytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
        yBytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
        n += repeat;
    }
    if (p + xBytes + yBytes > end) return cut();
    return "";
}

}  // namespace

std::string TrueTypeProblem(const unsigned char* data, size_t size) {
    const Span f{data, size};
    if (size == 0) return "the file is empty";
    if (size < 12) return "truncated (" + std::to_string(size) + " bytes)";
    const uint32_t version = f.U32(0);
    if (version == 0x4F54544F) return "CFF outlines ('OTTO') are not supported; a TrueType font is needed";
    if (version != 0x00010000 && version != 0x74727565) return "not a TrueType font";
    const size_t tables = f.U16(4);
    // Both loops over the directory read its 16-byte records without further checks, so this has
    // to come before them.
    if (!f.Has(12, tables * 16)) return "truncated inside the table directory";

    // `found` tells a missing table from an empty one. An empty 'glyf' is accepted as long as
    // every glyph has length 0.
    struct Table {
        size_t at = 0, length = 0;
        bool found = false;
    };
    auto find = [&](const char* tag) {
        Table t;
        for (size_t i = 0; i < tables; ++i) {
            const size_t rec = 12 + i * 16;
            if (std::memcmp(data + rec, tag, 4) != 0) continue;
            t = {f.U32(rec + 8), f.U32(rec + 12), true};
        }
        return t;
    };
    // Covers every record, including tables not used here. From here on, an offset within a
    // table's length is also within the file.
    for (size_t i = 0; i < tables; ++i) {
        const size_t rec = 12 + i * 16;
        if (!f.Has(f.U32(rec + 8), f.U32(rec + 12)))
            return "truncated: table '" + std::string(reinterpret_cast<const char*>(data + rec), 4) +
                   "' runs past the end of the file";
    }
    Table cmap = find("cmap"), head = find("head"), hhea = find("hhea"), hmtx = find("hmtx"), loca = find("loca"),
          glyf = find("glyf"), maxp = find("maxp");
    for (auto [table, tag] : {std::pair{cmap, "cmap"}, {head, "head"}, {hhea, "hhea"}, {hmtx, "hmtx"},
                              {loca, "loca"}, {glyf, "glyf"}, {maxp, "maxp"}})
        if (!table.found) return std::string("no '") + tag + "' table";
    // The lengths cover the fixed fields read below, such as the format at 50 in 'head' and the
    // metric count at 34 in 'hhea'.
    if (head.length < 54 || maxp.length < 6 || hhea.length < 36 || cmap.length < 4)
        return "a font header table is too short";

    const size_t glyphs = f.U16(maxp.at + 4);
    const int locaFormat = f.S16(head.at + 50);
    if (locaFormat != 0 && locaFormat != 1) return "bad glyph index format in 'head'";
    if (glyphs == 0) return "the font has no glyphs";
    // One entry more than there are glyphs, because a glyph ends where the next one starts: 100
    // glyphs in the short format need 202 bytes.
    if (loca.length < (glyphs + 1) * (locaFormat ? 4 : 2)) return "the 'loca' table is shorter than the glyph count";
    const size_t metrics = f.U16(hhea.at + 34);
    // `metrics > glyphs` is tested before the subtraction, which would otherwise wrap. Glyphs past
    // the last full metric store only a two-byte bearing: 100 glyphs with 3 metrics need 12 + 194
    // = 206 bytes.
    if (metrics == 0 || metrics > glyphs || hmtx.length < metrics * 4 + (glyphs - metrics) * 2)
        return "the 'hmtx' table does not match the glyph count";

    // Every outline lies inside glyf and is as long as its points need; composite glyphs
    // name real glyphs and nest without cycles (stb follows them recursively).
    auto glyphAt = [&](size_t i) { return locaFormat ? size_t(f.U32(loca.at + i * 4)) : size_t(f.U16(loca.at + i * 2)) * 2; };
    // Stays empty for simple and empty glyphs, which is how the nesting walk recognises a leaf.
    std::vector<std::vector<uint16_t>> parts(glyphs);
    for (size_t i = 0; i < glyphs; ++i) {
        const size_t start = glyphAt(i), end = glyphAt(i + 1);
        if (end < start || end > glyf.length) return "glyph " + std::to_string(i) + " lies outside the 'glyf' table";
        const size_t length = end - start;
        // Equal offsets are the normal form of a glyph without an outline, such as a space.
        if (length == 0) continue;
        if (length < 10) return "glyph " + std::to_string(i) + " is cut short";
        const size_t at = glyf.at + start;
        // The sign selects the layout: positive is the number of contours, negative marks a
        // composite.
        const int contours = f.S16(at);
        if (contours > 0) {
            if (std::string p = SimpleGlyphProblem(f, at, length, contours); !p.empty())
                return p + " (glyph " + std::to_string(i) + ")";
        } else if (contours < 0) {
            for (size_t p = at + 10;;) {
                if (p + 4 > at + length) return "a composite glyph runs past its end (glyph " + std::to_string(i) + ")";
                const uint16_t flags = f.U16(p);
                const uint16_t part = f.U16(p + 2);
                if (part >= glyphs) return "a composite glyph names a missing glyph (glyph " + std::to_string(i) + ")";
                // Parts placed by matching points are not supported by the baker.
                if (!(flags & 2)) return "a composite glyph places a part by points (glyph " + std::to_string(i) + ")";
                parts[i].push_back(part);
                // Four bytes of flags and glyph index, then offsets as words or bytes, then one,
                // two or four scale values of two bytes. Flags 0x2B give 4 + 4 + 2 = 10 bytes, and
                // bit 0x20 says that another part follows.
                p += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
                if (p > at + length) return "a composite glyph runs past its end (glyph " + std::to_string(i) + ")";
                if (!(flags & 0x20)) break;
            }
        }
    }
    // Depth of nesting, with cycles found by a mark on the glyphs being walked.
    std::vector<int> depth(glyphs, -1);  // -2: on the current path
    constexpr int kMaxNesting = 16;
    // Each entry is a glyph and the index of its next part to visit, so the walk keeps its path
    // here instead of recursing on data from the file.
    std::vector<std::pair<size_t, size_t>> stack;
    for (size_t root = 0; root < glyphs; ++root) {
        if (depth[root] >= 0 || parts[root].empty()) continue;
        stack.assign(1, {root, 0});
        depth[root] = -2;
        while (!stack.empty()) {
            // A reference, so that `next++` moves the stored position on. push_back below may move
            // the entries, so neither name may be used after it.
            auto& [g, next] = stack.back();
            if (next < parts[g].size()) {
                size_t child = parts[g][next++];
                // The child is still on the path, so it contains itself: if glyph 5 uses 7 and 7
                // uses 5, the walk from 5 reports 5.
                if (depth[child] == -2) return "composite glyphs form a cycle (glyph " + std::to_string(child) + ")";
                if (depth[child] < 0) {
                    if (parts[child].empty()) {
                        depth[child] = 0;
                    } else {
                        if (stack.size() > kMaxNesting) return "composite glyphs nest too deep";
                        depth[child] = -2;
                        stack.push_back({child, 0});
                    }
                }
                continue;
            }
            int d = 0;
            for (uint16_t c : parts[g]) d = std::max(d, depth[c] + 1);
            depth[g] = d;
            stack.pop_back();
        }
    }

    // The character map stb picks (the last Unicode one) lies inside 'cmap', with arrays as
    // long as their counts say.
    const size_t maps = f.U16(cmap.at + 2);
    if (!f.Has(cmap.at, 4 + maps * 8) || 4 + maps * 8 > cmap.length) return "the 'cmap' table is cut short";
    // Offsets count from the start of 'cmap', where its own header lies, so 0 can stand for "none
    // found".
    size_t chosen = 0;
    for (size_t i = 0; i < maps; ++i) {
        const size_t rec = cmap.at + 4 + i * 8;
        const uint16_t platform = f.U16(rec), encoding = f.U16(rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) chosen = f.U32(rec + 4);
    }
    if (chosen == 0) return "no Unicode character map";
    // Eight bytes reach the format number and, for format 4, the segment count at offset 6.
    if (chosen + 8 > cmap.length) return "the character map lies outside 'cmap'";
    const size_t m = cmap.at + chosen;
    const size_t room = cmap.length - chosen;
    const uint16_t format = f.U16(m);
    if (format == 0) {
        if (room < 262) return "the character map is cut short";
    } else if (format == 6) {
        if (room < 10 + size_t(f.U16(m + 8)) * 2) return "the character map is cut short";
    } else if (format == 4) {
        const size_t segX2 = f.U16(m + 6);
        // Four arrays of `segX2` bytes each, plus 16 bytes of fixed fields: 5 segments need 16 +
        // 40 = 56.
        if (segX2 == 0 || segX2 % 2 || room < 16 + segX2 * 4) return "the character map is cut short";
        const size_t seg = segX2 / 2;
        // Finds the largest power of two not above `seg`, and its exponent. For 5 segments these
        // are 4 and 2, so the three fields must read 8, 2 and 2. stb steers its binary search by
        // the stored fields, so wrong ones would lead it outside the arrays.
        size_t pow = 1, log = 0;
        while (pow * 2 <= seg) pow *= 2, ++log;
        if (f.U16(m + 8) != pow * 2 || f.U16(m + 10) != log || f.U16(m + 12) != segX2 - pow * 2)
            return "the character map's search fields do not match its segment count";
        for (size_t s = 0; s < seg; ++s) {
            const size_t end = f.U16(m + 14 + s * 2), start = f.U16(m + 16 + segX2 + s * 2);
            // A nonzero range offset counts from the address of its own entry, not from the start
            // of the map. Zero means that the segment has no glyph array to check.
            const size_t rangeAt = m + 16 + segX2 * 3 + s * 2;
            const size_t range = f.U16(rangeAt);
            if (start > end) return "a character map segment is reversed";
            if (range && rangeAt + range + (end - start) * 2 + 2 > cmap.at + cmap.length)
                return "a character map segment points outside 'cmap'";
        }
    } else if (format == 12 || format == 13) {
        // Divides the room by the 12-byte group size instead of multiplying the count, which could
        // overflow a 32-bit size_t. A room of 40 holds 2 groups.
        if (room < 16 || (room - 16) / 12 < f.U32(m + 12)) return "the character map is cut short";
    } else {
        return "unsupported character map format " + std::to_string(format);
    }
    return "";
}

}  // namespace tp::render
