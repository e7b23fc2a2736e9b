// The on-screen debug console: the log's last lines over the view, shown and hidden by the
// backquote key. The same in a window and in the browser.
#pragma once

#include <deque>
#include <string>

#include "platform/log/log.h"

namespace tp {
class Input;
}
namespace tp::render {
class Overlay;
class Font;
}

namespace tp::app {

// The last lines of the log. A line repeated back to back (88 key lines per touch, a camera
// line per frame) is kept once with its count.
class ConsoleSink final : public LogSink {
public:
    static constexpr size_t kLines = 14;
    struct Entry {
        std::string text;
        long repeats = 1;
    };
    void Write(const LogLine* lines, size_t count) override;
    const std::deque<Entry>& recent() const { return recent_; }

private:
    std::deque<Entry> recent_;
};

class DebugConsole {
public:
    // Adds its sink to `log`, which must outlive the console.
    explicit DebugConsole(Log& log);
    DebugConsole(const DebugConsole&) = delete;
    DebugConsole& operator=(const DebugConsole&) = delete;

    // Toggles the console on the frame the backquote key goes down; call once a frame after
    // the frame's input is in.
    void Update(const Input& input);
    bool shown() const { return shown_; }
    const ConsoleSink& lines() const { return *sink_; }

    // When shown: a dark panel across the top of a screen `width` x `height` pixels with
    // `title` and the recent lines. Draws nothing without a font.
    void Draw(render::Overlay& overlay, const render::Font* font, const std::string& title, float width,
              float height);

private:
    ConsoleSink* sink_;  // owned by the log
    bool shown_ = false;
    bool keyWasDown_ = false;
    std::string text_;  // kept to reuse its storage frame after frame
};

}  // namespace tp::app
