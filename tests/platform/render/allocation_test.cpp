// Steady-state frames allocate nothing on the C++ heap.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/render/overlay.h"
#include "render_test_support.h"

namespace {
// Allocations anywhere in the binary pass through the operators below, but they add to
// g_allocations only while this flag is up, so setup, warm-up and the test framework stay out of
// the total. Both are atomic because other threads may allocate during a measured frame. Memory
// taken with malloc directly is not seen.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacements for every form of the global allocation functions (whole test
// binary). All of them, so that no library pairs the standard operator new with our delete:
// under AddressSanitizer that pairing is a reported mismatch.
namespace {
// An align of 0 means the plain form, which goes to malloc. The count rises before the allocation
// is tried, so a failed request counts too.
void* CountedAlloc(std::size_t n, std::size_t align = 0) {
    if (g_counting) ++g_allocations;
    // malloc(0) may return null, which would be taken for running out of memory, while operator
    // new must give a real pointer even for zero bytes.
    if (n == 0) n = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 10 bytes
    // at alignment 64 become (10 + 63) / 64 * 64 = 64.
    void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* CountedAllocNoThrow(std::size_t n, std::size_t align = 0) noexcept {
    // The nothrow forms report failure as null. An exception leaving this noexcept function would
    // end the program.
    try {
        return CountedAlloc(n, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return CountedAlloc(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return CountedAlloc(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocNoThrow(n); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAllocNoThrow(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAllocNoThrow(n, std::size_t(a));
}
// free releases blocks from both malloc and aligned_alloc, so every delete form can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tp::render {
namespace {

TEST(FrameAllocations, SteadyStateFramesAllocateNothing) {
    testing::GlHarness gl;
    ASSERT_TRUE(gl.Start(160, 90));
    MeshHandle key = gl.renderer->CreateMesh(MakeRoundedBox({0.022f, 0.02f, 0.15f}, 0.002f));
    MeshHandle box = gl.renderer->CreateMesh(MakeBox());
    std::string error;
    auto font = Font::Load(TP_TEST_FONT, &error);
    ASSERT_TRUE(font) << error;
    auto target = RenderTarget::Create(64, 64, &error);
    ASSERT_TRUE(target) << error;

    std::vector<DrawItem> items(90);
    for (size_t i = 0; i < items.size(); ++i) {
        // Mixes two meshes, 30 boxes and 60 keys, and below leaves every fifth item out of the
        // shadows.
        items[i].mesh = i % 3 ? key : box;
        items[i].position = {static_cast<float>(i) * 0.024f - 1, 0, 1};
        items[i].castsShadow = i % 5 != 0;
    }
    Environment env;
    View main, inset;
    inset.viewport = {0.7f, 0.7f, 0.3f, 0.3f};
    Overlay overlay;
    // Declared outside the lambda, like overlay and items, so that storage grown in one frame can
    // serve the next.
    Image img;
    auto frame = [&](int n) {
        items[0].rotation = AngleAxis(static_cast<float>(n % 4), kRight);  // a key moves
        gl.renderer->SetTarget(nullptr);
        gl.renderer->BeginFrame(items, env);
        gl.renderer->DrawView(main);
        gl.renderer->DrawView(inset);
        overlay.Clear();
        overlay.AddRect(0, 0, 40, 10, {0, 0, 0, 0.5f});
        overlay.AddText(*font, 2, 2, "C4 pressed", 12, {1, 1, 1, 1});
        gl.renderer->DrawOverlay(overlay);
        gl.renderer->ReadPixels(img);
        gl.renderer->SetTarget(target.get());
        gl.renderer->DrawView(main);
        gl.renderer->ReadPixels(img);
        gl.context->Present();
    };
    for (int n = 0; n < 3; ++n) frame(n);  // warm up: buffers reach their size
    // Reset before counting starts, and counting stops before the checks, whose own allocations
    // would otherwise be added.
    g_allocations = 0;
    g_counting = true;
    for (int n = 3; n < 8; ++n) frame(n);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    // Shows that the zero does not come from frames without items.
    EXPECT_EQ(gl.renderer->Stats().items, 90);
}

}  // namespace
}  // namespace tp::render
