/*
 * Looks up every entry of TP_GL_FUNCTIONS by name and publishes the result as `gl`, whose `es`
 * flag then selects the GLSL version line.
 */
#include "platform/render/gl_api.h"

namespace tp::render {

GlApi gl;

bool LoadGlApi(GlProcLoader load, bool es, std::string* error) {
    // Filled aside and copied at the end, so a failed load leaves `gl` as it was.
    GlApi table;
    table.es = es;
#define TP_GL_LOAD(type, member, name)                                     \
    table.member = reinterpret_cast<type>(load(#name));                    \
    if (!table.member) {                                                   \
        if (error) *error = "GL entry point " #name " is not available"; \
        return false;                                                      \
    }
    TP_GL_FUNCTIONS(TP_GL_LOAD)
#undef TP_GL_LOAD
    gl = table;
    return true;
}

const char* GlslVersionLine() { return gl.es ? "#version 300 es\n" : "#version 330 core\n"; }

}  // namespace tp::render
