// The editor's own files: "edinfo" (the gradient ramps kept from one run
// to the next) and the "track.pov" scene export in the POV-Ray scene
// language, with the identifiers it makes from data names.
// Both are written under a temporary name and moved into place only when
// every write succeeded; "edinfo" is outside input when read back.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/model.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "editor/editor_state.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "track/track.h"

enum { EDINFO_LINE_CHARS = 1000 };

// Rejects NaN and infinities as well as finite values beyond the cap; the cap itself is allowed,
// with either sign.
static int within_reach(float v) { return std::isfinite(v) && fabsf(v) <= (float)CAP_RAMP_FEET; }

// ---- "edinfo"

static int write_edinfo(stream* s, void*) {
  // Each ramp line is followed by its own points, and the reader depends on that order. The flag
  // gathers failures with &=, so one failed write makes the result 0 whatever succeeds after it.
  int ok = 1;
  const gradient* list = (const gradient*)editor_state.gradients.data;
  for (int k = 0; k < editor_state.gradients.count; k++) {
    const gradient& g = list[k];
    ok &= vfs_printf(s, "add_gradient %f %f %f %f\n", g.x0, g.z0, g.x1, g.z1) > 0;
    const gradient_point* p = (const gradient_point*)g.points.data;
    // Types and points are parallel arrays: entry i of one belongs to entry i of the other. Any
    // nonzero type is written as 1, which the reader turns back into SEGMENT_CURVE.
    const uint8_t* t = (const uint8_t*)g.types.data;
    for (int i = 0; i < g.points.count; i++)
      ok &= vfs_printf(s, "add_point %d %f %f\n", t[i] ? 1 : 0, p[i].distance, p[i].height) > 0;
  }
  return ok;
}

int save_edinfo() { return track_save_file("edinfo", write_edinfo, nullptr); }

// The text after a keyword that stands alone at the start of the line
// (after white space), or none.
static const char* after_keyword(const char* line, const char* keyword) {
  while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n') line++;
  const size_t n = strlen(keyword);
  if (strncmp(line, keyword, n) != 0) return nullptr;
  // The keyword must end at white space or at the end of the line, so "add_pointer" is not taken
  // for "add_point".
  const char c = line[n];
  if (c != 0 && !isspace((unsigned char)c)) return nullptr;
  return line + n;
}

// The ramp being read: its points are held until the next ramp line or the
// end of the file and then offered to the editor's guard whole, so that a
// refused ramp takes its points with it instead of leaving them to the
// ramp before it.
struct edinfo_ramp {
  // Set while a ramp line has been read and its ramp not yet offered; points are accepted only
  // then.
  int open;
  gradient shape;
  int64_t points;  // read for it, also past what is held
};

// Hands the finished ramp to editor_add_gradient along with the points held so far, which the
// limit on the total needs. The total grows only when the ramp is taken. Calling it with no ramp
// open is harmless, as happens at the first ramp line.
static void offer_ramp(edinfo_ramp* r, int64_t* held, int* refused, int64_t* dropped) {
  if (!r->open) return;
  if (editor_add_gradient(&r->shape, *held) == RAMP_FITS) {
    *held += r->shape.points.count;
  } else {
    (*refused)++;
    *dropped += r->points;
  }
  r->open = 0;
  r->points = 0;
  // Only the counts are reset; the arrays keep their storage for the next ramp and are freed at
  // the end of the read.
  r->shape.points.count = r->shape.types.count = 0;
}

// Reads line by line, gathering points into one ramp and offering it when the next begins. Lines
// with any other keyword are passed over. Refusals are counted and logged once at the end, not one
// message a line.
void editor_read_edinfo() {
  stream* s = vfs_cap_bytes(track_open("edinfo", "rb"), CAP_EDINFO_FILE_BYTES);
  // Having no file is not an error: the ramps stay as they are and nothing is logged.
  if (!s) return;
  char line[EDINFO_LINE_CHARS + 1];
  edinfo_ramp ramp = {};
  array_init(&ramp.shape.points, sizeof(gradient_point));
  array_init(&ramp.shape.types, 1);
  int ignored = 0, refused = 0;
  // Starts from the points the editor already holds, so the limit covers those and the file's
  // together.
  int64_t held = editor_ramp_points_total(), dropped = 0;
  while (vfs_gets(s, line, sizeof line)) {
    const char* rest;
    if ((rest = after_keyword(line, "add_gradient"))) {
      float v[4];
      if (sscanf(rest, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) != 4) continue;
      // The previous ramp must be offered before its ends are overwritten below.
      offer_ramp(&ramp, &held, &refused, &dropped);
      ramp.open = 1;
      ramp.shape.x0 = v[0];
      ramp.shape.z0 = v[1];
      ramp.shape.x1 = v[2];
      ramp.shape.z1 = v[3];
    } else if ((rest = after_keyword(line, "add_point"))) {
      int type;
      float d, h;
      // A point that comes before any ramp has nothing to belong to and is skipped without being
      // counted.
      if (sscanf(rest, "%d %f %f", &type, &d, &h) != 3 || !ramp.open) continue;
      // This check is needed because sscanf accepts words such as "nan" and "inf" for %f.
      if (!within_reach(d) || !within_reach(h)) {
        ignored++;
        continue;
      }
      // Counted even when the point is not stored, so the log gives the number read. If the cap
      // were 10, a ramp of 500 points would store 11 and count 500, and the storage cannot grow
      // with the file.
      ramp.points++;
      // One past the cap is enough for the guard to refuse the ramp.
      if (ramp.shape.points.count <= CAP_RAMP_POINTS)
        editor_gradient_append_point(&ramp.shape, d, h, type == 1 ? SEGMENT_CURVE : SEGMENT_LINE);
    }
  }
  // No further ramp line follows the last ramp, so it has to be offered here.
  offer_ramp(&ramp, &held, &refused, &dropped);
  vfs_close(s);
  array_free(&ramp.shape.points);
  array_free(&ramp.shape.types);
  const char* track = current_track ? current_track : "";
  if (ignored)
    norl_log("'%.900s/edinfo': %d lines ignored, out of reach (%d ft)\n", track, ignored, (int)CAP_RAMP_FEET);
  if (refused)
    norl_log("'%.900s/edinfo': %d ramps refused with their %lld points: past %d ramps, %d points a ramp or %d points "
             "in all, or out of reach (%d ft)\n",
             track, refused, (long long)dropped, (int)CAP_RAMPS, (int)CAP_RAMP_POINTS, (int)CAP_RAMP_POINTS_TOTAL,
             (int)CAP_RAMP_FEET);
  editor_set_status("OK");
}

// ---- identifiers of the scene language

// The scene language's reserved words that a data name can spell (its
// directives are written after '#' and cannot clash).
static const char* const pov_keywords[] = {
    "aa_level", "aa_threshold", "abs", "absorption", "accuracy", "acos", "acosh", "adaptive", "adc_bailout",
    "agate", "agate_turb", "all", "all_intersections", "alpha", "altitude", "always_sample", "ambient",
    "ambient_light", "angle", "aperture", "append", "arc_angle", "area_light", "array", "asc", "ascii", "asin",
    "asinh", "assumed_gamma", "atan", "atan2", "atanh", "autostop", "average", "b_spline", "background",
    "bezier_spline", "bicubic_patch", "black_hole", "blob", "blue", "blur_samples", "bounded_by", "box", "boxed",
    "bozo", "brick", "brick_size", "brightness", "brilliance", "bump_map", "bump_size", "bumps", "camera",
    "caustics", "ceil", "cells", "charset", "checker", "chr", "circular", "clipped_by", "clock", "clock_delta",
    "clock_on", "collect", "color", "color_map", "colour", "colour_map", "component", "composite", "concat",
    "cone", "confidence", "conic_sweep", "conserve_energy", "contained_by", "control0", "control1", "coords",
    "cos", "cosh", "count", "crackle", "crand", "cube", "cubic", "cubic_spline", "cubic_wave", "cutaway_textures",
    "cylinder", "cylindrical", "defined", "density", "density_file", "density_map", "dents", "df3", "difference",
    "diffuse", "dimension_size", "dimensions", "direction", "disc", "dispersion", "dispersion_samples", "dist_exp",
    "distance", "div", "double_illuminate", "eccentricity", "emission", "error_bound", "evaluate", "exp",
    "expand_thresholds", "exponent", "exterior", "extinction", "face_indices", "facets", "fade_color",
    "fade_colour", "fade_distance", "fade_power", "falloff", "falloff_angle", "false", "file_exists", "filter",
    "final_clock", "final_frame", "finish", "fisheye", "flatness", "flip", "floor", "focal_point", "fog",
    "fog_alt", "fog_offset", "fog_type", "form", "frame_number", "frequency", "fresnel", "function", "gamma",
    "gather", "gif", "global_lights", "global_settings", "gradient", "granite", "gray", "gray_threshold", "green",
    "grey", "height_field", "hexagon", "hf_gray_16", "hierarchy", "hypercomplex", "hollow", "iff", "image_height",
    "image_map", "image_pattern", "image_width", "initial_clock", "initial_frame", "inside", "inside_vector",
    "int", "interior", "interior_texture", "internal", "interpolate", "intersection", "intervals", "inverse",
    "ior", "irid", "irid_wavelength", "isosurface", "jitter", "jpeg", "julia", "julia_fractal", "lambda",
    "lathe", "leopard", "light_group", "light_source", "linear_spline", "linear_sweep", "ln", "load_file",
    "location", "log", "look_at", "looks_like", "low_error_factor", "magnet", "major_radius", "mandel", "map_type",
    "marble", "material", "material_map", "matrix", "max", "max_extent", "max_gradient", "max_intersections",
    "max_iteration", "max_sample", "max_trace", "max_trace_level", "media", "media_attenuation",
    "media_interaction", "merge", "mesh", "mesh2", "metallic", "method", "metric", "min", "min_extent",
    "minimum_reuse", "mod", "mortar", "natural_spline", "nearest_count", "no", "no_bump_scale", "no_image",
    "no_reflection", "no_shadow", "noise_generator", "normal", "normal_indices", "normal_map", "normal_vectors",
    "number_of_waves", "object", "octaves", "off", "offset", "omega", "omnimax", "on", "once", "onion", "open",
    "orient", "orientation", "orthographic", "panoramic", "parallel", "parametric", "pass_through", "pattern",
    "perspective", "pgm", "phase", "phong", "phong_size", "photons", "pi", "pigment", "pigment_map",
    "pigment_pattern", "planar", "plane", "png", "point_at", "poly", "poly_wave", "polygon", "pot", "pow", "ppm",
    "precision", "precompute", "pretrace_end", "pretrace_start", "prism", "prod", "projected_through", "pwr",
    "quadratic_spline", "quadric", "quartic", "quaternion", "quick_color", "quick_colour", "quilted", "radial",
    "radians", "radiosity", "radius", "rainbow", "ramp_wave", "rand", "range", "ratio", "read", "reciprocal",
    "recursion_limit", "red", "reflection", "reflection_exponent", "refraction", "render", "repeat", "rgb",
    "rgbf", "rgbft", "rgbt", "right", "ripples", "rotate", "roughness", "samples", "save_file", "scale",
    "scallop_wave", "scattering", "seed", "select", "shadowless", "sin", "sine_wave", "sinh", "size", "sky",
    "sky_sphere", "slice", "slope", "slope_map", "smooth", "smooth_triangle", "solid", "sor", "spacing",
    "specular", "sphere", "sphere_sweep", "spherical", "spiral1", "spiral2", "spline", "split_union", "spotlight",
    "spotted", "sqr", "sqrt", "str", "strcmp", "strength", "strlen", "strlwr", "strupr", "sturm", "substr", "sum",
    "superellipsoid", "svg", "sys", "t", "tan", "tanh", "target", "text", "texture", "texture_list",
    "texture_map", "tga", "thickness", "threshold", "tiff", "tightness", "tile2", "tiles", "tolerance",
    "toroidal", "torus", "trace", "transform", "translate", "transmit", "triangle", "triangle_wave", "true",
    "ttf", "turb_depth", "turbulence", "type", "u", "u_steps", "ultra_wide_angle", "union", "up", "use_alpha",
    "use_color", "use_colour", "use_index", "utf8", "uv_indices", "uv_mapping", "uv_vectors", "v", "v_steps",
    "val", "variance", "vaxis_rotate", "vcross", "vdot", "vertex_vectors", "vlength", "vnormalize", "vrotate",
    "vstr", "vturbulence", "warp", "water_level", "waves", "width", "wood", "wrinkles", "write", "x", "y", "yes",
    "z"};

// The match is exact, including case, so "Box" is not a keyword although "box" is.
int pov_is_keyword(const char* word) {
  for (const char* k : pov_keywords)
    if (strcmp(k, word) == 0) return 1;
  return 0;
}

// Builds the identifier from the last part of the path without its extension. "barn.v2.obj" gives
// "barn_v2", "2x4.ppm" gives "_2x4" and "box.obj" gives "box_". size includes the terminator, so
// long names are cut to size - 1 characters. Different names may give the same result; scene_names
// is what keeps them apart.
void pov_identifier(const char* name, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  if (!name) return;
  if (*name == '@') name++;
  // The slash stays part of the name and turns into '_', so "models/barn.obj" gives "_barn" where
  // "barn.obj" gives "barn".
  const char* start = strrchr(name, '/');
  if (!start) start = name;
  // Searching from the last slash keeps a dot in a folder name from being taken for the extension.
  const char* dot = strrchr(start, '.');
  const char* end = dot ? dot : start + strlen(start);
  int n = 0;
  auto put = [&](char c) {
    if (n < size - 1) out[n++] = c;
  };
  // An identifier may not begin with a digit, hence the '_' in front.
  if (start < end && isdigit((unsigned char)*start)) put('_');
  for (const char* p = start; p < end; p++) put(isalnum((unsigned char)*p) ? *p : '_');
  // An empty name gives a lone '_', never an empty identifier.
  if (n == 0) put('_');
  out[n] = 0;
  // A reserved word would not parse; its identifier gets a trailing '_'.
  if (pov_is_keyword(out) && n < size - 1) {
    out[n++] = '_';
    out[n] = 0;
  }
}

// Writes the plain identifier, without the numbering that scene_names adds for names that clash.
int pov_write_identifier(stream* s, const char* name) {
  char id[256];
  pov_identifier(name, id, sizeof id);
  return vfs_puts(s, id) >= 0;
}

// ---- the scene export

// The identifiers of one export: the same data name gives the same
// identifier, and names that would give the same text (two models named
// alike in different folders, or a name spelling one of the scene's own
// declarations) are made distinct with a number.
struct scene_names {
  // Parallel lists: ids[k] is the identifier given to names[k]. Searches are linear, and entries
  // are never removed during an export.
  std::vector<std::string> names, ids;
  // The reference points into ids, and a later call may move that storage, so use the text before
  // calling again.
  const std::string& of(const char* name) {
    for (size_t k = 0; k < names.size(); k++)
      if (names[k] == name) return ids[k];
    char base[256];
    pov_identifier(name, base, sizeof base);
    std::string id = base;
    // Numbers start at 2 and rise until the text is free. "a/barn.obj" and "b/barn.obj" become
    // "_barn" and "_barn_2", and "ground.obj" becomes "ground_2".
    for (int n = 2; taken(id); n++) id = std::string(base) + "_" + std::to_string(n);
    names.push_back(name);
    ids.push_back(id);
    return ids.back();
  }
  bool taken(const std::string& id) const {
    // These are the names write_scene declares itself; a model with one of them would otherwise
    // replace or be replaced by the scene's own declaration.
    if (id == "statues" || id == "billboards" || id == "ground") return true;
    for (const std::string& k : ids)
      if (k == id) return true;
    return false;
  }
};

// Writes the model meshes first, then the unions that refer to them, because the scene language
// needs a declaration before its use. One scene_names serves the whole export, so both places get
// the same identifier.
static int write_scene(stream* s, void*) {
  int ok = 1;
  scene_names names;
  const statue* list = (const statue*)statues.data;
  if (statues.count > 0) {
    std::vector<std::string> declared;
    for (int k = 0; k < statues.count; k++) {
      if (!list[k].model) continue;
      const char* name = model_name(list[k].model);
      if (!name) continue;
      bool seen = false;
      // Models are compared by name, not by pointer, so a mesh shared by many statues is declared
      // once.
      for (const std::string& d : declared) seen = seen || d == name;
      if (seen) continue;
      declared.push_back(name);
      ok &= vfs_printf(s, "#declare %s = ", names.of(name).c_str()) > 0;
      ok &= model_export_mesh2(list[k].model, s);
    }
    ok &= vfs_printf(s, "#declare statues = union {\n") > 0;
    for (int k = 0; k < statues.count; k++) {
      const statue& st = list[k];
      // Skips the same statues as the first pass did, so each identifier used here has been
      // declared.
      if (!st.model || !model_name(st.model)) continue;
      ok &= vfs_printf(s, "\tobject {\n\t\t%s\n", names.of(model_name(st.model)).c_str()) > 0;
      const char* tex = st.texture ? tex_name_of(st.texture) : nullptr;
      if (tex && *tex) {
        const size_t n = strlen(tex);
        // POV-Ray wants the image type named before the file. A name ending in ".ppm" with
        // something before it is given as ppm, and everything else as png.
        const char* kind = n > 4 && strcmp(tex + n - 4, ".ppm") == 0 ? "ppm" : "png";
        ok &= vfs_printf(s, "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale <1,-1,1> }\n", kind,
                         tex[0] == '@' ? tex + 1 : tex) > 0;
      }
      // The scene language multiplies row vectors, so the rotation is written column by column:
      // the point <1,0,0> must land on r[0], r[3], r[6]. The last three numbers are the matrix's
      // own shift, left at zero because the translate line places the statue. That line has to
      // come second, as transforms apply in the order written and the rotation must turn about the
      // model's origin.
      const float* r = st.rotation;
      ok &= vfs_printf(s, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", r[0], r[3], r[6], r[1], r[4], r[7], r[2],
                       r[5], r[8]) > 0;
      ok &= vfs_printf(s, "\t\ttranslate <%f,%f,%f>\n\t}\n", st.x, st.y, st.z) > 0;
    }
    ok &= vfs_printf(s, "}\n") > 0;
  }
  // Written even with no billboards, unlike the statues. Each entry calls a macro named after its
  // texture; the export does not declare these macros, so the scene that includes it has to.
  ok &= vfs_printf(s, "#declare billboards = union {\n") > 0;
  const billboard* b = (const billboard*)billboards.data;
  for (int k = 0; k < billboards.count; k++) {
    const char* tex = b[k].texture ? tex_name_of(b[k].texture) : nullptr;
    if (!tex || !*tex) continue;
    ok &= vfs_printf(s, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n", names.of(tex).c_str(), b[k].x, b[k].y,
                     b[k].z) > 0;
  }
  ok &= vfs_printf(s, "}\n") > 0;
  const terrain* t = editor_state.terrain ? editor_state.terrain : current_terrain;
  const float ws = t ? t->world_size : 0, lo = t ? t->min_height : 0, hi = t ? t->max_height : 0;
  ok &= vfs_printf(s, "#declare ground = height_field {\n\tpng \"terrain.png\"\n") > 0;
  // A height field fills the unit cube. Scaling z by -1 and moving it by 1 mirrors it in place,
  // and only then is it stretched to world size. The order matters: the shift of 1 is right only
  // while the field is one unit wide.
  ok &= vfs_printf(s, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", ws, hi - lo, ws) > 0;
  // Moves the base to the lowest ground. With heights from -20 to 80 the field is scaled to 100
  // and then lowered by 20, so it spans -20 to 80 again.
  ok &= vfs_printf(s, "\ttranslate <0,%f,0>\n}\n", lo) > 0;
  return ok;
}

// The result is what the 'p' key tests before it shows "Pov!".
int export_scene() { return track_save_file_quietly("track.pov", write_scene, nullptr); }
