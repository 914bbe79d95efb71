#pragma once

#include <string_view>

// Whether the pictures are drawn by a renderer in software (Mesa's llvmpipe or softpipe), which
// keeps its textures in the process's own memory and makes them with the CPU: there, making a
// texture is mostly the page faults of fresh memory and the halving of its smaller levels, and
// what spares them pays (a heap in huge pages, tiles filled again, levels halved on other
// threads, memory given back after a load). With a GPU the textures live in the driver's memory
// and none of that pays, so it is used only where this says so.
namespace software_rendering {

// The answer, decided on the first call from what can be known before any context is made (the
// start-up sequence asks first, in main, before the application object), and corrected once the
// view's context says what it is (confirm()).
bool in_use();

// The view's context, once made, names its renderer (GL_RENDERER): from then on that is the
// answer, unless the environment chose (GLIMMERDECK_RENDERING). Xvfb on a machine with a GPU still
// draws in llvmpipe, and a render node may belong to a device Mesa cannot drive.
void confirm(std::string_view glRenderer);

// The rules, for tests. lookup(name) gives an environment variable's value, null when unset.
using Lookup = const char *(*)(const char *name);
bool decided_from(Lookup lookup, bool gpuRenderNode);
bool names_software_renderer(std::string_view glRenderer);

} // namespace software_rendering
