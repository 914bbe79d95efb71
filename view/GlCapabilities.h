#pragma once

#include <QSize>

class QOpenGLContext;

// What the view's context offers, read once when the context is made: the view runs on desktop
// OpenGL 2.1 and later and on OpenGL ES 2.0 and 3.x, whose uploads differ.
struct GlCapabilities {
    bool es = false;
    int major = 2;
    int minor = 1;
    // GL's own least: every implementation takes textures of 64 pixels a side.
    int maxTextureSize = 64;
    // Rows of a texture may be read out of a wider picture (GL_UNPACK_ROW_LENGTH): desktop GL,
    // ES 3, or ES 2 with GL_EXT_unpack_subimage. Without it a tile's rows are packed first.
    bool unpackRowLength = true;
    // Storage may be asked for as GL_RGBA8: ES 2 takes only an internal format equal to the
    // format (GL_RGBA).
    bool sizedRgba = true;
    // Textures whose sides are not powers of two may have mipmaps: desktop GL 2.0 and later,
    // ES 3, or ES 2 with GL_OES_texture_npot. Without it every tile's sides are powers of two.
    bool npotMipmaps = true;
    // GL makes a texture's smaller levels itself (glGenerateMipmap): ES 2, desktop GL 3 or a
    // framebuffer extension.
    bool generateMipmap = true;

    // Of the current context; its renderer's name also tells whether it draws in software
    // (software_rendering::confirm).
    static GlCapabilities of(QOpenGLContext &context);
};
