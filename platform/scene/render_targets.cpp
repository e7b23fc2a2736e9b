#include "platform/scene/render_targets.h"

#include "common/text.h"
#include "platform/log/log.h"
#include "platform/scene/scene_object.h"

namespace tp {

bool IsTargetFormat(const std::string& format) { return format == "rgba8"; }

void ImageTarget::Describe(Fields<ImageTarget>& f) {
    f.Add("width", &ImageTarget::width);
    f.Add("height", &ImageTarget::height);
    f.Add("format", &ImageTarget::format);
}

void ImageTarget::HandleEnable() {
    if (reported_) return;
    reported_ = true;
    if (!IsTargetFormat(format))
        log().Error("ImageTarget on '" + QuoteInput(object().name()) + "': unknown format '" + QuoteInput(format) +
                    "' (known: rgba8)");
    if (width < 1 || height < 1)
        log().Error("ImageTarget on '" + object().name() + "': size " + std::to_string(width) + "x" +
                    std::to_string(height) + " is not at least 1x1");
}

void CubeTarget::Describe(Fields<CubeTarget>& f) {
    f.Add("faceSize", &CubeTarget::faceSize);
    f.Add("format", &CubeTarget::format);
}

void CubeTarget::HandleEnable() {
    if (reported_) return;
    reported_ = true;
    if (!IsTargetFormat(format))
        log().Error("CubeTarget on '" + QuoteInput(object().name()) + "': unknown format '" + QuoteInput(format) +
                    "' (known: rgba8)");
    if (faceSize < 1)
        log().Error("CubeTarget on '" + object().name() + "': face size " + std::to_string(faceSize) +
                    " is not at least 1");
}

}  // namespace tp
