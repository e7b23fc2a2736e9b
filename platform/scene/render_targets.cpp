/*
 * Lists the settings of the flat and the cube render target and checks them when the component is
 * first enabled. Problems go to the log and nothing is thrown, and format and size are tested
 * separately, so one enable can report both.
 */
#include "platform/scene/render_targets.h"

#include "common/text.h"
#include "platform/log/log.h"
#include "platform/scene/scene_object.h"

namespace tp {

// The match is exact, so "RGBA8" and an empty text are unknown.
bool IsTargetFormat(const std::string& format) { return format == "rgba8"; }

namespace {

// "<kind> on '<object>': ", the object's name escaped as every quoted input is.
std::string On(const char* kind, const SceneObject& o) { return std::string(kind) + " on '" + QuoteInput(o.name()) + "': "; }

void CheckFormat(Log& log, const std::string& where, const std::string& format) {
    if (!IsTargetFormat(format)) log.Error(where + "unknown format '" + QuoteInput(format) + "' (known: rgba8)");
}

}  // namespace

void ImageTarget::Describe(Fields<ImageTarget>& f) {
    f.Add("width", &ImageTarget::width);
    f.Add("height", &ImageTarget::height);
    f.Add("format", &ImageTarget::format);
}

void ImageTarget::HandleEnable() {
    if (reported_) return;
    // Set even when nothing is wrong: settings changed after the first enable are not checked here
    // again.
    reported_ = true;
    const std::string where = On("ImageTarget", object());
    CheckFormat(log(), where, format);
    // One bad side is enough: 0 by 512 is reported as "size 0x512".
    if (width < 1 || height < 1)
        log().Error(where + "size " + std::to_string(width) + "x" + std::to_string(height) + " is not at least 1x1");
}

void CubeTarget::Describe(Fields<CubeTarget>& f) {
    f.Add("faceSize", &CubeTarget::faceSize);
    f.Add("format", &CubeTarget::format);
}

void CubeTarget::HandleEnable() {
    if (reported_) return;
    // The check runs once per component, as for ImageTarget.
    reported_ = true;
    const std::string where = On("CubeTarget", object());
    CheckFormat(log(), where, format);
    if (faceSize < 1) log().Error(where + "face size " + std::to_string(faceSize) + " is not at least 1");
}

}  // namespace tp
