/*
 * Holds the GLSL text of the renderer's programs as string constants; nothing here compiles them.
 * Scene and shadow vertex shaders take in the same instance block through a macro, so a caster is
 * placed in the shadow map exactly where the scene draws it. The scene fragment shader then
 * compares against that map. The full-screen triangle hands vNdc to the sky and cube-map
 * fragments, and the overlay pair draws atlas quads in pixel coordinates. A vertex output and the
 * fragment input it feeds must keep the same name and type, or the program will not link.
 */
#include "platform/render/shaders.h"

namespace tp::render::shaders {

// Scale applies first, then rotation, then translation; the spare w components carry roughness and
// specular. rotate() expands q v q* into two cross products, which holds only for a unit
// quaternion. For a quarter turn about z, q = (0, 0, 0.707, 0.707) and v = (1, 0, 0): t is (0,
// 1.414, 0), and the sum is (0, 1, 0). The shadow shader declares the colour inputs without
// reading them, so one vertex layout fits both programs.
#define TP_INSTANCE_INPUTS                                                          \
    "layout(location = 0) in vec3 aPosition;\n"                                     \
    "layout(location = 1) in vec3 aNormal;\n"                                       \
    "layout(location = 2) in vec4 iPositionRoughness;\n"                            \
    "layout(location = 3) in vec4 iRotation;\n"                                     \
    "layout(location = 4) in vec4 iScaleSpecular;\n"                                \
    "layout(location = 5) in vec4 iColor;\n"                                        \
    "layout(location = 6) in vec4 iEmissive;\n"                                     \
    "vec3 rotate(vec4 q, vec3 v) {\n"                                               \
    "    vec3 t = 2.0 * cross(q.xyz, v);\n"                                         \
    "    return v + q.w * t + cross(q.xyz, t);\n"                                   \
    "}\n"                                                                           \
    "vec3 worldPosition() {\n"                                                      \
    "    return iPositionRoughness.xyz + rotate(iRotation, aPosition * iScaleSpecular.xyz);\n" \
    "}\n"

// The sRGB curve 1.055 c^(1/2.4) - 0.055 as a quintic in sqrt(c), fitted by least squares:
// within 0.16/255 of the exact curve, at one square root and five multiply-adds per channel
// where pow() costs an exp and a log. Below c = 0.0031308 (the darkest 10 of 255 levels) it
// stands in for the curve's linear part too, within 2.3/255: a per-channel select of the two
// cost a software renderer a tenth of the lit pass.
#define TP_SRGB_ENCODE                                                              \
    "vec3 encodeSrgb(vec3 c) {\n"                                                   \
    "    c = clamp(c, 0.0, 1.0);\n"                                                 \
    "    vec3 t = sqrt(c);\n"                                                       \
    "    return ((((0.414175456 * t - 1.33560471) * t + 1.74028228) * t - 1.27433286) * t + 1.49477479) * t - 0.0388839728;\n" \
    "}\n"

// A zero scale becomes 1e-6 before the division, so a box flattened in y keeps its (0, 1, 0)
// normal instead of dividing by zero. The normal offset moves only the shadow lookup, never the
// drawn position. Roughness stops at 0.03 because a^2 = 0 would make the fragment's specular 0/0
// at the centre of a highlight. Roughness 0.5 and specular 0.5 give vSurface = (0.0625, 0.28125,
// 0.04, 0.46).
const char* const kSceneVertex = "precision highp float;\n" TP_INSTANCE_INPUTS R"(
uniform mat4 uViewProjection;
uniform mat4 uLightViewProjection;
uniform float uNormalOffset;  // world units along the normal for the shadow lookup
uniform vec3 uCameraPosition;

out vec3 vView;    // towards the camera, not normalised: it interpolates linearly
out vec3 vNormal;
out vec3 vShadow;  // map uv and depth: the light's projection is orthographic, no divide
// Per-instance values, the same at every vertex: flat, so they cost no interpolation.
flat out vec3 vColor;
flat out vec3 vEmissive;
// From the roughness and specular: GGX a^2, Smith-Schlick k, f0, and the reflection's
// Fresnel range max(1 - roughness, f0) - f0.
flat out vec4 vSurface;

void main() {
    vec3 world = worldPosition();
    // Inverse-transpose of rotate * scale is rotate / scale.
    vec3 s = iScaleSpecular.xyz;
    s = mix(s, vec3(1e-6), vec3(equal(s, vec3(0.0))));
    vec3 n = normalize(rotate(iRotation, aNormal / s));
    vView = uCameraPosition - world;
    vNormal = n;
    vShadow = (uLightViewProjection * vec4(world + n * uNormalOffset, 1.0)).xyz * 0.5 + 0.5;
    vColor = iColor.rgb;
    vEmissive = iEmissive.rgb;
    float roughness = clamp(iPositionRoughness.w, 0.03, 1.0);
    float f0 = 0.08 * clamp(iScaleSpecular.w, 0.0, 1.0);
    float a = roughness * roughness;
    vSurface = vec4(a * a, (roughness + 1.0) * (roughness + 1.0) / 8.0, f0, max(1.0 - roughness, f0) - f0);
    gl_Position = uViewProjection * vec4(world, 1.0);
}
)";

// GLSL ES has no default precision for sampler2DShadow, hence the second precision line.
// TP_NO_SHADOW and TP_ONE_SHADOW_LOOKUP take effect only if defined ahead of this text, and the
// first wins when both are. Seen and lit head-on at roughness 0.5 and f0 0.04, dd equals a2 =
// 0.0625 and F = 0.04, so specularTerm is 0.04 / (4 * 0.0625) = 0.16. Light is summed in linear
// units and scaled by exposure before encodeSrgb, which cuts anything above 1.
const char* const kSceneFragment = "precision highp float;\nprecision highp sampler2DShadow;\n" TP_SRGB_ENCODE R"(
in vec3 vView;
in vec3 vNormal;
in vec3 vShadow;
flat in vec3 vColor;
flat in vec3 vEmissive;
flat in vec4 vSurface;

uniform vec3 uToLight;      // unit, world
uniform vec3 uLightColor;   // colour * intensity
uniform vec3 uSkyAmbient;
uniform vec3 uGroundAmbient;
uniform float uExposure;
uniform vec3 uShadowParams;  // enabled, texel size in map UV, kernel spacing in texels
uniform sampler2DShadow uShadowMap;

out vec4 fragColor;

const float PI = 3.14159265;

// x^5 by multiplication: pow() costs an exp and a log per pixel on a software renderer.
float pow5(float x) {
    float x2 = x * x;
    return x2 * x2 * x;
}

// The map's outermost texels are never drawn into, so a receiver outside the map reads
// cleared depth (lit) through the clamp to its edge, with no test for it here.
float shadowTerm() {
#ifdef TP_NO_SHADOW
    // Pixels no caster can shadow, drawn apart from the rest: no lookup at all.
    return 1.0;
#endif
    // Receivers beyond the far plane compare against the cleared depth (lit) or casters.
    vec3 p = vec3(vShadow.xy, min(vShadow.z, 1.0));
#ifdef TP_ONE_SHADOW_LOOKUP
    // The map's texels are finer than the view's pixels: one bilinear compare (a 2x2 PCF)
    // is all the softening that can show.
    float lit = texture(uShadowMap, p);
#else
    // Four bilinear compares (each already a 2x2 PCF) on a square: a soft tent.
    float d = 0.5 * uShadowParams.y * uShadowParams.z;
    float lit = texture(uShadowMap, vec3(p.xy + vec2(-d, -d), p.z));
    lit += texture(uShadowMap, vec3(p.xy + vec2(d, -d), p.z));
    lit += texture(uShadowMap, vec3(p.xy + vec2(-d, d), p.z));
    lit += texture(uShadowMap, vec3(p.xy + vec2(d, d), p.z));
    lit *= 0.25;
#endif
    // Shadows off: x is 0 and everything is lit (a uniform's max, no branch per pixel).
    return max(lit, 1.0 - uShadowParams.x);
}

void main() {
    // Back faces are culled: every fragment is on the side its normal faces.
    vec3 n = normalize(vNormal);
    vec3 v = normalize(vView);
    vec3 l = uToLight;
    float a2 = vSurface.x, k = vSurface.y, f0 = vSurface.z;

    // GGX specular + Lambert diffuse. Light is in "white Lambert surface facing it shows
    // this" units, so the specular lobe carries the PI that Lambert's 1/PI cancels.
    float cl = dot(n, l), cv = dot(n, v), lv = dot(l, v);
    float nl = max(cl, 0.0);
    float nv = max(cv, 1e-4);
    // The half vector h = (l + v) / |l + v| only through its dot products: |l + v|^2 = 2 + 2 lv.
    float rh = inversesqrt(2.0 + 2.0 * lv);
    float nh = max((cl + cv) * rh, 0.0);
    float vh = max((1.0 + lv) * rh, 0.0);
    float dd = nh * nh * (a2 - 1.0) + 1.0;
    float F = f0 + (1.0 - f0) * pow5(1.0 - vh);
    // PI * D * G * F / (4 nl nv) with D = a2 / (PI dd^2) and Smith-Schlick G: nl and nv cancel,
    // leaving one division.
    float specularTerm = a2 * F / (4.0 * dd * dd * (nl * (1.0 - k) + k) * (nv * (1.0 - k) + k));
    // Surfaces turned away from the light get none (nl = 0), shadowed or not. A software
    // renderer shades a block of pixels in lockstep, so a branch around the lookups would
    // save nothing where any pixel of the block needs them.
    vec3 direct = uLightColor * (nl * shadowTerm()) * (vColor * (1.0 - F) + vec3(specularTerm));

    // Hemispheric ambient, and the same sky seen in reflection.
    vec3 ambient = mix(uGroundAmbient, uSkyAmbient, n.y * 0.5 + 0.5) * vColor * (1.0 - f0);
    float ry = 2.0 * cv * n.y - v.y;  // reflect(-v, n).y
    float fr = f0 + vSurface.w * pow5(1.0 - nv);
    vec3 reflection = mix(uGroundAmbient, uSkyAmbient, smoothstep(-1.0, 1.0, ry)) * fr;

    vec3 color = (direct + ambient + reflection + vEmissive) * uExposure;
    fragColor = vec4(encodeSrgb(color), 1.0);
}
)";

// Uses the scene shader's worldPosition() and light matrix, so stored depths and lookups share one
// space. The normal offset is left out on purpose of the lookup side: casters are drawn at their
// true position.
const char* const kShadowVertex = "precision highp float;\n" TP_INSTANCE_INPUTS R"(
uniform mat4 uLightViewProjection;
void main() {
    gl_Position = uLightViewProjection * vec4(worldPosition(), 1.0);
}
)";

// OpenGL ES links a program only with a fragment shader present, so this one is empty; depth is
// written without it.
const char* const kShadowFragment = R"(precision mediump float;
void main() {}
)";

// One triangle covering the viewport; vNdc in [-1, 1] across it.
const char* const kFullScreenVertex = R"(precision highp float;
out vec2 vNdc;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vNdc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Unprojects the pixel at the far plane (z = 1), divides by w and subtracts the camera position to
// get the view direction. pow() is undefined for a negative base, so the lower half uses -dir.y;
// both halves equal uHorizon at dir.y = 0, which leaves no seam. The exponent 0.6 leaves the
// horizon colour quickly: dir.y = 0.1 is already 25% of the way to uZenith. Exposure and encoding
// match the scene shader's, so the two agree in brightness.
const char* const kSkyFragment = "precision highp float;\n" TP_SRGB_ENCODE R"(
in vec2 vNdc;
uniform mat4 uInverseViewProjection;
uniform vec3 uCameraPosition;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uNadir;
uniform float uExposure;
out vec4 fragColor;
void main() {
    vec4 p = uInverseViewProjection * vec4(vNdc, 1.0, 1.0);
    vec3 dir = normalize(p.xyz / p.w - uCameraPosition);
    vec3 c = dir.y >= 0.0 ? mix(uHorizon, uZenith, pow(dir.y, 0.6))
                          : mix(uHorizon, uNadir, pow(-dir.y, 0.6));
    fragColor = vec4(encodeSrgb(c * uExposure), 1.0);
}
)";

// GL y runs up, so vNdc.y = 1 is the top row of the picture.
const char* const kEquirectFragment = R"(precision highp float;
in vec2 vNdc;
uniform samplerCube uCube;
out vec4 fragColor;
const float PI = 3.14159265;
void main() {
    float lon = vNdc.x * PI;
    float lat = vNdc.y * 0.5 * PI;
    vec3 dir = vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));
    fragColor = vec4(texture(uCube, dir).rgb, 1.0);
}
)";

// Maps pixels to clip space: on an 800x600 target (400, 300) lands at (0, 0) and (0, 0) at (-1,
// -1). uTargetSize must be in the same pixels as the positions and not zero.
const char* const kOverlayVertex = R"(precision highp float;
layout(location = 0) in vec4 aPositionUv;  // pixels, origin bottom-left; atlas uv
layout(location = 1) in vec4 aColor;
uniform vec2 uTargetSize;
out vec2 vUv;
out vec4 vColor;
void main() {
    vUv = aPositionUv.zw;
    vColor = aColor;
    gl_Position = vec4(aPositionUv.xy / uTargetSize * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The atlas's red channel is coverage and scales only alpha: 0.8 with a sample of 0.5 gives 0.4.
// The colour is not premultiplied, so blending has to multiply it by the source alpha. It also
// skips encodeSrgb, so vertex colours reach the target as given.
const char* const kOverlayFragment = R"(precision mediump float;
in vec2 vUv;
in vec4 vColor;
uniform sampler2D uAtlas;
out vec4 fragColor;
void main() {
    fragColor = vec4(vColor.rgb, vColor.a * texture(uAtlas, vUv).r);
}
)";

#undef TP_INSTANCE_INPUTS
#undef TP_SRGB_ENCODE

}  // namespace tp::render::shaders
