// OpenGL capabilities, extension entry points and the shader programs.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdint>

struct gl_caps_record {
  const char* vendor;  // the driver's strings, "NULL" when it gives none
  const char* renderer;
  const char* version;
  const char* extensions;
  int multitexture;
  int framebuffer_object;
  int generate_mipmap;
  int vertex_shader;
  int fragment_shader;  // GL_ARB_fragment_shader as listed
  int shader_objects;   // GL_ARB_shader_objects as listed
  int32_t texture_units;
};
extern gl_caps_record gl_caps;
// The game-wide switch for the GLSL programs: the fragment-shader flag of
// the probe (with shader objects), cleared by a failed build or the setting.
extern int shaders_usable;

// Entry points of the optional families, fetched by name once a context
// exists. On GLX a name always yields a pointer, so a pointer here says
// nothing: only the flags in gl_caps tell what may be called.
#define GFX_EXT_ENTRY_POINTS(X)                                                      \
  X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB)                                   \
  X(PFNGLCLIENTACTIVETEXTUREARBPROC, glClientActiveTextureARB)                       \
  X(PFNGLMULTITEXCOORD1DARBPROC, glMultiTexCoord1dARB)                               \
  X(PFNGLMULTITEXCOORD1DVARBPROC, glMultiTexCoord1dvARB)                             \
  X(PFNGLMULTITEXCOORD1FARBPROC, glMultiTexCoord1fARB)                               \
  X(PFNGLMULTITEXCOORD1FVARBPROC, glMultiTexCoord1fvARB)                             \
  X(PFNGLMULTITEXCOORD1IARBPROC, glMultiTexCoord1iARB)                               \
  X(PFNGLMULTITEXCOORD1IVARBPROC, glMultiTexCoord1ivARB)                             \
  X(PFNGLMULTITEXCOORD1SARBPROC, glMultiTexCoord1sARB)                               \
  X(PFNGLMULTITEXCOORD1SVARBPROC, glMultiTexCoord1svARB)                             \
  X(PFNGLMULTITEXCOORD2DARBPROC, glMultiTexCoord2dARB)                               \
  X(PFNGLMULTITEXCOORD2DVARBPROC, glMultiTexCoord2dvARB)                             \
  X(PFNGLMULTITEXCOORD2FARBPROC, glMultiTexCoord2fARB)                               \
  X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fvARB)                             \
  X(PFNGLMULTITEXCOORD2IARBPROC, glMultiTexCoord2iARB)                               \
  X(PFNGLMULTITEXCOORD2IVARBPROC, glMultiTexCoord2ivARB)                             \
  X(PFNGLMULTITEXCOORD2SARBPROC, glMultiTexCoord2sARB)                               \
  X(PFNGLMULTITEXCOORD2SVARBPROC, glMultiTexCoord2svARB)                             \
  X(PFNGLMULTITEXCOORD3DARBPROC, glMultiTexCoord3dARB)                               \
  X(PFNGLMULTITEXCOORD3DVARBPROC, glMultiTexCoord3dvARB)                             \
  X(PFNGLMULTITEXCOORD3FARBPROC, glMultiTexCoord3fARB)                               \
  X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fvARB)                             \
  X(PFNGLMULTITEXCOORD3IARBPROC, glMultiTexCoord3iARB)                               \
  X(PFNGLMULTITEXCOORD3IVARBPROC, glMultiTexCoord3ivARB)                             \
  X(PFNGLMULTITEXCOORD3SARBPROC, glMultiTexCoord3sARB)                               \
  X(PFNGLMULTITEXCOORD3SVARBPROC, glMultiTexCoord3svARB)                             \
  X(PFNGLMULTITEXCOORD4DARBPROC, glMultiTexCoord4dARB)                               \
  X(PFNGLMULTITEXCOORD4DVARBPROC, glMultiTexCoord4dvARB)                             \
  X(PFNGLMULTITEXCOORD4FARBPROC, glMultiTexCoord4fARB)                               \
  X(PFNGLMULTITEXCOORD4FVARBPROC, glMultiTexCoord4fvARB)                             \
  X(PFNGLMULTITEXCOORD4IARBPROC, glMultiTexCoord4iARB)                               \
  X(PFNGLMULTITEXCOORD4IVARBPROC, glMultiTexCoord4ivARB)                             \
  X(PFNGLMULTITEXCOORD4SARBPROC, glMultiTexCoord4sARB)                               \
  X(PFNGLMULTITEXCOORD4SVARBPROC, glMultiTexCoord4svARB)                             \
  X(PFNGLISRENDERBUFFEREXTPROC, glIsRenderbufferEXT)                                 \
  X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbufferEXT)                             \
  X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffersEXT)                       \
  X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffersEXT)                             \
  X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorageEXT)                       \
  X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, glGetRenderbufferParameterivEXT)         \
  X(PFNGLISFRAMEBUFFEREXTPROC, glIsFramebufferEXT)                                   \
  X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebufferEXT)                               \
  X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffersEXT)                         \
  X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffersEXT)                               \
  X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatusEXT)                 \
  X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, glFramebufferTexture1DEXT)                     \
  X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2DEXT)                     \
  X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, glFramebufferTexture3DEXT)                     \
  X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbufferEXT)               \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC, glGetFramebufferAttachmentParameterivEXT) \
  X(PFNGLGENERATEMIPMAPEXTPROC, glGenerateMipmapEXT)                                 \
  X(PFNGLDELETEOBJECTARBPROC, glDeleteObjectARB)                                     \
  X(PFNGLGETHANDLEARBPROC, glGetHandleARB)                                           \
  X(PFNGLDETACHOBJECTARBPROC, glDetachObjectARB)                                     \
  X(PFNGLCREATESHADEROBJECTARBPROC, glCreateShaderObjectARB)                         \
  X(PFNGLSHADERSOURCEARBPROC, glShaderSourceARB)                                     \
  X(PFNGLCOMPILESHADERARBPROC, glCompileShaderARB)                                   \
  X(PFNGLCREATEPROGRAMOBJECTARBPROC, glCreateProgramObjectARB)                       \
  X(PFNGLATTACHOBJECTARBPROC, glAttachObjectARB)                                     \
  X(PFNGLLINKPROGRAMARBPROC, glLinkProgramARB)                                       \
  X(PFNGLUSEPROGRAMOBJECTARBPROC, glUseProgramObjectARB)                             \
  X(PFNGLVALIDATEPROGRAMARBPROC, glValidateProgramARB)                               \
  X(PFNGLUNIFORM1FARBPROC, glUniform1fARB)                                           \
  X(PFNGLUNIFORM2FARBPROC, glUniform2fARB)                                           \
  X(PFNGLUNIFORM3FARBPROC, glUniform3fARB)                                           \
  X(PFNGLUNIFORM4FARBPROC, glUniform4fARB)                                           \
  X(PFNGLUNIFORM1IARBPROC, glUniform1iARB)                                           \
  X(PFNGLUNIFORM2IARBPROC, glUniform2iARB)                                           \
  X(PFNGLUNIFORM3IARBPROC, glUniform3iARB)                                           \
  X(PFNGLUNIFORM4IARBPROC, glUniform4iARB)                                           \
  X(PFNGLUNIFORM1FVARBPROC, glUniform1fvARB)                                         \
  X(PFNGLUNIFORM2FVARBPROC, glUniform2fvARB)                                         \
  X(PFNGLUNIFORM3FVARBPROC, glUniform3fvARB)                                         \
  X(PFNGLUNIFORM4FVARBPROC, glUniform4fvARB)                                         \
  X(PFNGLUNIFORM1IVARBPROC, glUniform1ivARB)                                         \
  X(PFNGLUNIFORM2IVARBPROC, glUniform2ivARB)                                         \
  X(PFNGLUNIFORM3IVARBPROC, glUniform3ivARB)                                         \
  X(PFNGLUNIFORM4IVARBPROC, glUniform4ivARB)                                         \
  X(PFNGLUNIFORMMATRIX2FVARBPROC, glUniformMatrix2fvARB)                             \
  X(PFNGLUNIFORMMATRIX3FVARBPROC, glUniformMatrix3fvARB)                             \
  X(PFNGLUNIFORMMATRIX4FVARBPROC, glUniformMatrix4fvARB)                             \
  X(PFNGLGETOBJECTPARAMETERFVARBPROC, glGetObjectParameterfvARB)                     \
  X(PFNGLGETOBJECTPARAMETERIVARBPROC, glGetObjectParameterivARB)                     \
  X(PFNGLGETINFOLOGARBPROC, glGetInfoLogARB)                                         \
  X(PFNGLGETATTACHEDOBJECTSARBPROC, glGetAttachedObjectsARB)                         \
  X(PFNGLGETUNIFORMLOCATIONARBPROC, glGetUniformLocationARB)                         \
  X(PFNGLGETACTIVEUNIFORMARBPROC, glGetActiveUniformARB)                             \
  X(PFNGLGETUNIFORMFVARBPROC, glGetUniformfvARB)                                     \
  X(PFNGLGETUNIFORMIVARBPROC, glGetUniformivARB)                                     \
  X(PFNGLGETSHADERSOURCEARBPROC, glGetShaderSourceARB)                               \
  X(PFNGLVERTEXATTRIB1FARBPROC, glVertexAttrib1fARB)                                 \
  X(PFNGLVERTEXATTRIB2FARBPROC, glVertexAttrib2fARB)                                 \
  X(PFNGLVERTEXATTRIB3FARBPROC, glVertexAttrib3fARB)                                 \
  X(PFNGLVERTEXATTRIB4FARBPROC, glVertexAttrib4fARB)                                 \
  X(PFNGLVERTEXATTRIB1FVARBPROC, glVertexAttrib1fvARB)                               \
  X(PFNGLVERTEXATTRIB2FVARBPROC, glVertexAttrib2fvARB)                               \
  X(PFNGLVERTEXATTRIB3FVARBPROC, glVertexAttrib3fvARB)                               \
  X(PFNGLVERTEXATTRIB4FVARBPROC, glVertexAttrib4fvARB)                               \
  X(PFNGLVERTEXATTRIBPOINTERARBPROC, glVertexAttribPointerARB)                       \
  X(PFNGLENABLEVERTEXATTRIBARRAYARBPROC, glEnableVertexAttribArrayARB)               \
  X(PFNGLDISABLEVERTEXATTRIBARRAYARBPROC, glDisableVertexAttribArrayARB)             \
  X(PFNGLBINDATTRIBLOCATIONARBPROC, glBindAttribLocationARB)                         \
  X(PFNGLGETACTIVEATTRIBARBPROC, glGetActiveAttribARB)                               \
  X(PFNGLGETATTRIBLOCATIONARBPROC, glGetAttribLocationARB)                           \
  X(PFNGLGETVERTEXATTRIBDVARBPROC, glGetVertexAttribdvARB)                           \
  X(PFNGLGETVERTEXATTRIBFVARBPROC, glGetVertexAttribfvARB)                           \
  X(PFNGLGETVERTEXATTRIBIVARBPROC, glGetVertexAttribivARB)                           \
  X(PFNGLGETVERTEXATTRIBPOINTERVARBPROC, glGetVertexAttribPointervARB)

struct gl_ext_record {
#define GFX_EXT_FIELD(type, name) type name;
  GFX_EXT_ENTRY_POINTS(GFX_EXT_FIELD)
#undef GFX_EXT_FIELD
};
extern gl_ext_record gl_ext;

enum shader_slot {
  SHADER_FIXED = 0,
  SHADER_LIT = 1,
  SHADER_ENV = 2,
  SHADER_NORM_LIT = 3,
  SHADER_NORM_ENV = 4,
  SHADER_NORM_SPEC_LIT = 5,
  SHADER_SLOTS = 6,
};

struct shader_program {
  GLhandleARB program, vertex_shader, fragment_shader;  // 0 = none
};
extern shader_program shader_programs[SHADER_SLOTS];
extern int current_shader_slot;
extern uint32_t shader_changes;

// The sources of one program.
struct gfx_program_source {
  const char* name;
  const char* vertex;
  const char* fragment;
};
// The five programs of slots 1..5, in slot order.
extern const gfx_program_source gfx_program_sources[SHADER_SLOTS - 1];

// 1 when name stands in the list as a whole word (at the start or after a
// space, followed by a space or the end); an absent list has none.
int gfx_has_extension(const char* list, const char* name);

// Reads the strings and flags of the current context and fetches the
// entry points.
void gfx_probe();
// Builds slots 1..5 when vertex and fragment shaders are both usable; 1 on
// success, 0 when an extension is missing or a build fails (every slot is
// then cleared and shaders_usable with them).
int gfx_build_programs();
// The same from other sources (five, in slot order).
int gfx_build_programs_from(const gfx_program_source* sources);
// One program; 1 and its handles, or 0 with the handles made so far.
int gfx_build_program(const gfx_program_source* source, shader_program* out);
// Makes a slot current; a slot above 5, the current one, or any slot while
// shaders are off is ignored.
void gfx_use_program(int slot);
// Uploads a camera rotation (9 floats, row-major) as "envmat" to "env" and
// "norm_env" and returns to slot 0; nothing while shaders are off.
void gfx_set_env_matrix(const float rotation[9]);
