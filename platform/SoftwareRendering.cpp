/*
 * Decides whether drawing is done in software and keeps the answer in one atomic flag. The first
 * query fills it from the environment and from the presence of a render node. confirm() later
 * overwrites it with what the context's renderer name says, unless GLIMMERDECK_RENDERING made the
 * choice.
 */
#include "SoftwareRendering.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace software_rendering {
namespace {
bool equalsNoCase(const char *value, const char *want)
{
    // An unset variable arrives as null and matches nothing.
    return value && ::strcasecmp(value, want) == 0;
}

// A GPU's render node (/dev/dri/renderD128 and on), which a hardware driver draws through.
bool hasGpuRenderNode()
{
    DIR *dri = ::opendir("/dev/dri");
    if (!dri)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dri))
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    ::closedir(dri);
    return found;
}

// What the environment itself says, when it says anything: 1 software, 0 not, -1 nothing.
int chosenByEnvironment(Lookup lookup)
{
    const char *chosen = lookup("GLIMMERDECK_RENDERING");
    if (equalsNoCase(chosen, "software"))
        return 1;
    if (equalsNoCase(chosen, "gpu"))
        return 0;
    // Any other value counts as unset, so a misspelt choice leaves the later rules in charge.
    return -1;
}

const char *fromEnvironment(const char *name)
{
    return std::getenv(name);
}

// Decided on the first use, once.
std::atomic<bool> &software()
{
    // The first caller initialises this while others wait, so /dev/dri is listed once.
    static std::atomic<bool> decided{decided_from(fromEnvironment, hasGpuRenderNode())};
    return decided;
}
} // namespace

bool decided_from(Lookup lookup, bool gpuRenderNode)
{
    if (const int chosen = chosenByEnvironment(lookup); chosen >= 0)
        return chosen == 1;
    // Mesa's own switches, and Qt's (which picks its software OpenGL).
    const char *always = lookup("LIBGL_ALWAYS_SOFTWARE");
    // Empty, 0 and false leave the switch off; 1 turns it on.
    if (always && *always && std::strcmp(always, "0") != 0 && !equalsNoCase(always, "false"))
        return true;
    for (const char *variable : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"}) {
        const char *driver = lookup(variable);
        if (equalsNoCase(driver, "llvmpipe") || equalsNoCase(driver, "softpipe") || equalsNoCase(driver, "swrast"))
            return true;
    }
    if (equalsNoCase(lookup("QT_OPENGL"), "software") || equalsNoCase(lookup("QT_QUICK_BACKEND"), "software"))
        return true;
    return !gpuRenderNode;
}

bool names_software_renderer(std::string_view renderer)
{
    // Searched for as a part of the name, case included: "llvmpipe (256 bits)" matches, "LLVMpipe"
    // does not.
    for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader", "swrast"})
        if (renderer.find(name) != std::string_view::npos)
            return true;
    return false;
}

bool in_use()
{
    return software();
}

void confirm(std::string_view glRenderer)
{
    // An empty name says nothing, so the earlier answer stands.
    if (chosenByEnvironment(fromEnvironment) < 0 && !glRenderer.empty())
        software() = names_software_renderer(glRenderer);
}

} // namespace software_rendering
