// GLSL ES 3.00 sources without the #version line, which is prepended at compile time
// ("#version 300 es" or "#version 330 core"; GLSL 3.30 accepts the precision
// statements and ignores them).
#pragma once

namespace tp::render::shaders {

extern const char* const kSceneVertex;
extern const char* const kSceneFragment;
extern const char* const kShadowVertex;
extern const char* const kShadowFragment;
extern const char* const kFullScreenVertex;
extern const char* const kSkyFragment;
extern const char* const kEquirectFragment;
extern const char* const kOverlayVertex;
extern const char* const kOverlayFragment;

}  // namespace tp::render::shaders
