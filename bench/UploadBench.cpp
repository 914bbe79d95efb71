// Making a picture's texture, as the window does (there a few tiles a turn of its event loop): a
// 3000 × 2000 picture (the capped size of a camera photo) into new tiles, into the tiles of a
// picture of the same size that left the row, the smaller levels alone, and into new tiles with
// GL making the smaller levels (as with a GPU), interleaved run by run. What pays only on a
// software renderer is on where the renderer is one; GLIMMERDECK_RENDERING=gpu switches it off
// (the heap in huge pages too), for a run beside one with it on.
//
//   upload-bench [--runs N]        (needs a display: bench/run.sh gives it a virtual one)

#include "Measuring.h"
#include "PhotoLike.h"
#include "SoftwareRendering.h"
#include "SizePolicy.h"
#include "Startup.h"
#include "TextureTiles.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    const auto workers = startup::prepare_process(); // as the program makes its textures
    QGuiApplication app(argc, argv);
    const int runs = measuring::runsOption(app.arguments());
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "upload-bench: no OpenGL context\n");
        return 1;
    }
    QOpenGLFunctions &gl = *context.functions();
    const QSize size = capped_size(photolike::camera_size);
    const QImage picture = photolike::draw(size.width(), size.height(), 1).convertToFormat(QImage::Format_RGBX8888);

    std::vector<double> fresh, reused, levels, byGl, freshCpu, reusedCpu, byGlCpu;
    const GlCapabilities caps = GlCapabilities::of(context);
    QList<TextureTile> leaving = upload_texture(gl, picture, caps), kept;
    gl.glFinish();
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        double cpu = measuring::threadCpuMs();
        const QList<TextureTile> made = upload_texture(gl, picture, caps);
        gl.glFinish();
        fresh.push_back(measuring::msSince(timer));
        freshCpu.push_back(measuring::threadCpuMs() - cpu);
        kept << made; // as a row's textures stay: each new one takes memory that was never used

        timer.restart();
        cpu = measuring::threadCpuMs();
        QList<TextureTile> again = upload_texture(gl, picture, caps, leaving);
        gl.glFinish();
        reused.push_back(measuring::msSince(timer));
        reusedCpu.push_back(measuring::threadCpuMs() - cpu);
        if (again.isEmpty()) {
            std::fprintf(stderr, "upload-bench: the upload into reused tiles failed\n");
            return 1;
        }
        leaving = again;

        // Tile by tile, as the uploads make them.
        timer.restart();
        for (int y = 0; y < picture.height(); y += texture_tile_side)
            for (int x = 0; x < picture.width(); x += texture_tile_side) {
                QImage level(picture.constScanLine(y) + 4 * x, std::min(texture_tile_side, picture.width() - x),
                             std::min(texture_tile_side, picture.height() - y), picture.bytesPerLine(), picture.format());
                while (level.width() > 1 || level.height() > 1)
                    level = halved(level);
            }
        levels.push_back(measuring::msSince(timer));

        // As with a GPU's driver: GL makes the smaller levels.
        const QByteArray renderer = reinterpret_cast<const char *>(gl.glGetString(GL_RENDERER));
        software_rendering::confirm("a GPU's driver");
        timer.restart();
        cpu = measuring::threadCpuMs();
        kept << upload_texture(gl, picture, caps);
        gl.glFinish();
        byGl.push_back(measuring::msSince(timer));
        byGlCpu.push_back(measuring::threadCpuMs() - cpu);
        software_rendering::confirm(renderer.constData());
    }
    delete_tiles(gl, leaving);
    delete_tiles(gl, kept);
    std::printf("a %d × %d picture's texture with its mipmaps, %s, median of %d runs (ms):\n", size.width(),
                size.height(), reinterpret_cast<const char *>(gl.glGetString(GL_RENDERER)), runs);
    std::printf("  1 into new tiles            %6.1f   (CPU %.1f)\n", measuring::median(fresh), measuring::median(freshCpu));
    std::printf("  2 into the tiles that left  %6.1f   (CPU %.1f)\n", measuring::median(reused), measuring::median(reusedCpu));
    std::printf("  3 its smaller levels alone  %6.1f   (made from its %d-pixel tiles, as in 1 and 2)\n",
                measuring::median(levels), texture_tile_side);
    std::printf("  4 into new tiles, GL's levels %6.1f   (CPU %.1f)\n", measuring::median(byGl), measuring::median(byGlCpu));
    std::printf("  ratio 2/1 %.3f, 4/1 %.3f (software renderer: %s)\n", measuring::median(reused) / measuring::median(fresh),
                measuring::median(byGl) / measuring::median(fresh), software_rendering::in_use() ? "yes" : "no");
    return 0;
}
