/*
 * Asks a GL context for its version, limits and extensions and returns the answers as one value.
 * The context must be current, because the GL queries go to whichever one is.
 */
#include "GlCapabilities.h"

#include "SoftwareRendering.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>

GlCapabilities GlCapabilities::of(QOpenGLContext &context)
{
    GlCapabilities caps;
    const QSurfaceFormat format = context.format();
    caps.es = context.isOpenGLES();
    caps.major = format.majorVersion();
    caps.minor = format.minorVersion();
    QOpenGLFunctions &gl = *context.functions();
    if (const auto *renderer = reinterpret_cast<const char *>(gl.glGetString(GL_RENDERER)))
        software_rendering::confirm(renderer);
    caps.generateMipmap = gl.hasOpenGLFeature(QOpenGLFunctions::Framebuffers);
    GLint maxSize = 0;
    context.functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    caps.maxTextureSize = std::max(64, int(maxSize));
    // Desktop GL keeps the header's defaults of true; ES 2 gets row length and mipmaps by
    // extension only, and sized formats not at all.
    if (caps.es) {
        const bool es3 = caps.major >= 3;
        caps.unpackRowLength = es3 || context.hasExtension("GL_EXT_unpack_subimage");
        caps.sizedRgba = es3;
        caps.npotMipmaps = es3 || context.hasExtension("GL_OES_texture_npot");
    }
    return caps;
}
