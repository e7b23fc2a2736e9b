// GL entry points, loaded at run time into one table so the same code runs on an
// OpenGL ES 3.0 context and a desktop OpenGL 3.3 core context. Only the subset that
// both share is listed (e.g. glClearBufferfv instead of glClearDepthf, which desktop
// GL lacks before 4.1).
#pragma once

// Must stand before the include: it makes gl3.h declare the types and the PFNGL...PROC pointer
// types but no gl... function prototypes. Code that sees GL only through this header then can't
// call glDrawArrays directly and link against a GL library by accident; it has to go through the
// table. If gl3.h was already included with prototypes on, its include guard makes this setting
// come too late.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>

#include <string>

namespace tp::render {

// Desktop-only enum; ES 3.0 cube maps are always seamless.
constexpr GLenum kGlTextureCubeMapSeamless = 0x884F;

// The single list behind both the members of GlApi and the lookups in LoadGlApi, so a new function
// needs just one row here. A row holds the pointer type, the member name and the GL name, which
// the loader turns into a string: ActiveTexture is looked up as "glActiveTexture". The lookup
// casts a void* to the given type, so the compiler can't notice a type that belongs to another
// function; the call would then pass its arguments wrongly. Every row is required: one that either
// kind of context lacks makes loading fail there. Row order decides which missing name is reported
// first.
#define TP_GL_FUNCTIONS(X)                                                   \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture, glActiveTexture)                \
    X(PFNGLATTACHSHADERPROC, AttachShader, glAttachShader)                   \
    X(PFNGLBINDBUFFERPROC, BindBuffer, glBindBuffer)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, glBindFramebuffer)          \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer, glBindRenderbuffer)       \
    X(PFNGLBINDTEXTUREPROC, BindTexture, glBindTexture)                      \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, glBindVertexArray)          \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, glBlendFuncSeparate)    \
    X(PFNGLBUFFERDATAPROC, BufferData, glBufferData)                         \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData, glBufferSubData)                \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, glCheckFramebufferStatus) \
    X(PFNGLCLEARPROC, Clear, glClear)                                        \
    X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv, glClearBufferfv)                \
    X(PFNGLCLEARCOLORPROC, ClearColor, glClearColor)                         \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync, glClientWaitSync)             \
    X(PFNGLCOLORMASKPROC, ColorMask, glColorMask)                            \
    X(PFNGLCOMPILESHADERPROC, CompileShader, glCompileShader)                \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram, glCreateProgram)                \
    X(PFNGLCREATESHADERPROC, CreateShader, glCreateShader)                   \
    X(PFNGLCULLFACEPROC, CullFace, glCullFace)                               \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, glDeleteBuffers)                \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, glDeleteFramebuffers) \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram, glDeleteProgram)                \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers, glDeleteRenderbuffers) \
    X(PFNGLDELETESHADERPROC, DeleteShader, glDeleteShader)                   \
    X(PFNGLDELETESYNCPROC, DeleteSync, glDeleteSync)                         \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures, glDeleteTextures)             \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, glDeleteVertexArrays) \
    X(PFNGLDEPTHFUNCPROC, DepthFunc, glDepthFunc)                            \
    X(PFNGLDEPTHMASKPROC, DepthMask, glDepthMask)                            \
    X(PFNGLDISABLEPROC, Disable, glDisable)                                  \
    X(PFNGLDRAWARRAYSPROC, DrawArrays, glDrawArrays)                         \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers, glDrawBuffers)                      \
    X(PFNGLDRAWELEMENTSINSTANCEDPROC, DrawElementsInstanced, glDrawElementsInstanced) \
    X(PFNGLENABLEPROC, Enable, glEnable)                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, glEnableVertexAttribArray) \
    X(PFNGLFENCESYNCPROC, FenceSync, glFenceSync)                            \
    X(PFNGLFINISHPROC, Finish, glFinish)                                     \
    X(PFNGLFLUSHPROC, Flush, glFlush)                                        \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer, glFramebufferRenderbuffer) \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, glFramebufferTexture2D) \
    X(PFNGLFRONTFACEPROC, FrontFace, glFrontFace)                            \
    X(PFNGLGENBUFFERSPROC, GenBuffers, glGenBuffers)                         \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, glGenFramebuffers)          \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers, glGenRenderbuffers)       \
    X(PFNGLGENTEXTURESPROC, GenTextures, glGenTextures)                      \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, glGenVertexArrays)          \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap, glGenerateMipmap)             \
    X(PFNGLGETERRORPROC, GetError, glGetError)                               \
    X(PFNGLGETINTEGERVPROC, GetIntegerv, glGetIntegerv)                      \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, glGetProgramInfoLog)    \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv, glGetProgramiv)                   \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, glGetShaderInfoLog)       \
    X(PFNGLGETSHADERIVPROC, GetShaderiv, glGetShaderiv)                      \
    X(PFNGLGETSTRINGPROC, GetString, glGetString)                            \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, glGetUniformLocation) \
    X(PFNGLLINKPROGRAMPROC, LinkProgram, glLinkProgram)                      \
    X(PFNGLPIXELSTOREIPROC, PixelStorei, glPixelStorei)                      \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset, glPolygonOffset)                \
    X(PFNGLREADBUFFERPROC, ReadBuffer, glReadBuffer)                         \
    X(PFNGLREADPIXELSPROC, ReadPixels, glReadPixels)                         \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage, glRenderbufferStorage) \
    X(PFNGLSCISSORPROC, Scissor, glScissor)                                  \
    X(PFNGLSHADERSOURCEPROC, ShaderSource, glShaderSource)                   \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D, glTexImage2D)                         \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri, glTexParameteri)                \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D, glTexSubImage2D)                \
    X(PFNGLUNIFORM1FPROC, Uniform1f, glUniform1f)                            \
    X(PFNGLUNIFORM1IPROC, Uniform1i, glUniform1i)                            \
    X(PFNGLUNIFORM2FPROC, Uniform2f, glUniform2f)                            \
    X(PFNGLUNIFORM3FPROC, Uniform3f, glUniform3f)                            \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, glUniformMatrix4fv)       \
    X(PFNGLUSEPROGRAMPROC, UseProgram, glUseProgram)                         \
    X(PFNGLVERTEXATTRIBDIVISORPROC, VertexAttribDivisor, glVertexAttribDivisor) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, glVertexAttribPointer) \
    X(PFNGLVIEWPORTPROC, Viewport, glViewport)

// Plain function pointers, called as `gl.DrawArrays(...)`. They are null until LoadGlApi has
// succeeded, so no GL call may go through the table before that, and as with any GL call a context
// must be current on the calling thread. The struct owns nothing and can be copied whole, which is
// how the loader publishes it. `es` is not in the function list, so the loader sets it separately.
struct GlApi {
// Turns a row into a member: the DrawArrays row becomes `PFNGLDRAWARRAYSPROC DrawArrays =
// nullptr;`. The semicolon belongs to the macro because the rows have no separator between them.
// `name` is unused here but has to be accepted, as each row passes three arguments.
#define TP_GL_MEMBER(type, member, name) type member = nullptr;
    // Declares one pointer per row, in list order, so a member listed twice fails to compile. The
    // helper macro is needed only for this expansion and is undefined right after it, which keeps
    // it out of the files that include this header. TP_GL_FUNCTIONS itself stays defined, because
    // gl_api.cpp expands it again with its own macro.
    TP_GL_FUNCTIONS(TP_GL_MEMBER)
#undef TP_GL_MEMBER
    bool es = true;  // false on a desktop core context
};

// The table of the current context. Mesa and the common drivers hand out the same
// pointers for every context of a process, so one table serves them all.
extern GlApi gl;

using GlProcLoader = void* (*)(const char* name);

// Fills `gl` through `load`. On failure names the first missing entry point.
bool LoadGlApi(GlProcLoader load, bool es, std::string* error);

// First line of every shader: "#version 300 es" or "#version 330 core".
const char* GlslVersionLine();

}  // namespace tp::render
