/*
 * Collects the newest log lines and draws them over the view on demand. The log passes lines to
 * the sink, which folds repeats and drops the oldest; Draw reads that list. Collecting goes on
 * while the console is hidden, so opening it shows earlier lines too.
 */
#include "app/debug_console.h"

#include <memory>

#include "platform/input/input.h"
#include "platform/render/overlay.h"

namespace tp::app {

void ConsoleSink::Write(const LogLine* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::string text = (lines[i].error ? "error: " : "") + lines[i].text;
        // Only the newest entry is compared: A, A, B, A is kept as A (x2), B, A.
        if (!recent_.empty() && recent_.back().text == text) {
            ++recent_.back().repeats;
            continue;
        }
        recent_.push_back({std::move(text)});
        if (recent_.size() > kLines) recent_.pop_front();
    }
}

DebugConsole::DebugConsole(Log& log) {
    auto sink = std::make_unique<ConsoleSink>();
    sink_ = sink.get();
    log.AddSink(std::move(sink));
}

void DebugConsole::Update(const Input& input) {
    const bool down = input.IsKeyHeld(Key::Backquote);
    if (down && !keyWasDown_) shown_ = !shown_;
    keyWasDown_ = down;
}

void DebugConsole::Draw(render::Overlay& overlay, const render::Font* font, const std::string& title, float width,
                        float height) {
    if (!shown_ || !font) return;
    float y = height - 28;
    // With 14 lines the panel is 14 * 18 + 36 = 288 pixels high and starts at height - 288, so it
    // ends exactly at the top edge.
    overlay.AddRect(0, y - float(ConsoleSink::kLines) * 18 - 8, width, float(ConsoleSink::kLines) * 18 + 36,
                    {0, 0, 0, 0.6f});
    overlay.AddText(*font, 10, y, title + "  (` hides the console)", 16, {1, 0.85f, 0.4f, 1});
    for (const auto& e : sink_->recent()) {
        text_ = e.text;
        if (e.repeats > 1) text_ += "  (x" + std::to_string(e.repeats) + ")";
        overlay.AddText(*font, 10, y -= 18, text_, 15, {1, 1, 1, 1});
    }
}

}  // namespace tp::app
