/*
 * Draws an outline and a turning mark where pictures are still to come, once a delay has passed
 * since the row was replaced. rowReplaced() restarts the clock and arms a single-shot timer; when
 * that fires, wake() asks the view for a frame only if some plane still needs a mark. draw() then
 * paints the marks, remembers which planes had one and arms the timer for the next step. So the
 * animation keeps itself going through timer and frame, and stops by itself after a frame without
 * marks. initialize() must have succeeded before draw() paints anything.
 */
#include "LoadingMarks.h"

#include "Camera.h"
#include "Dummy.h"
#include "PictureTextures.h"
#include "Projection.h"
#include "QuadShader.h"

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {
// spokes == 0: the quad in one colour (a side of the outline). Otherwise the mark, the quad being
// its square, local from -1 to 1: spokes round its middle, the one at lead the brightest and each
// one before it dimmer. soft is a pixel in local units, the width of the spokes' soft edges.
const char *const fragmentShader = R"(#ifdef GL_ES
precision mediump float;
#endif
uniform vec4 colour;
uniform float spokes;
uniform float lead;
uniform float soft;
varying vec2 texCoord;
void main() {
    vec2 local = texCoord * 2.0 - 1.0;
    if (spokes < 0.5) {
        gl_FragColor = colour;
        return;
    }
    float r = length(local);
    if (r < 0.3 || r > 1.0 + soft)
        discard;
    float arc = 6.2831853 / spokes;
    float k = floor(atan(local.y, local.x) / arc + 0.5);
    float a = k * arc;
    vec2 q = vec2(cos(a) * local.x + sin(a) * local.y, cos(a) * local.y - sin(a) * local.x);
    float along = max(max(0.5 - q.x, q.x - 0.86), 0.0);
    float d = length(vec2(along, q.y)) - 0.13;
    float cover = 1.0 - smoothstep(-soft, soft, d);
    if (cover <= 0.0)
        discard;
    float behind = mod(lead - k, spokes) / spokes;
    gl_FragColor = vec4(colour.rgb * (1.0 - 0.8 * behind) * cover, 1.0);
}
)";

QVector4D rectUniform(const QRectF &r)
{
    return QVector4D(float(r.x()), float(r.y()), float(r.width()), float(r.height()));
}
} // namespace

LoadingMarks::LoadingMarks(QOpenGLWindow &view, QOpenGLFunctions &gl, const Camera &camera, const Dummy &row,
                           const PictureTextures &textures)
    : m_view(view), m_gl(gl), m_camera(camera), m_row(row), m_textures(textures)
{
    // Started here too, so that the delay also runs for a row that was there before any
    // rowReplaced().
    m_sinceRebuild.start();
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &LoadingMarks::wake);
}

LoadingMarks::~LoadingMarks() = default;

void LoadingMarks::setLook(const LoadingLook &look)
{
    m_look = look;
    // draw() divides by the number of spokes and takes a remainder by it, and the shader takes 0
    // to mean a plain quad, so at least one is kept.
    m_look.spokes = std::max(1, m_look.spokes);
    m_view.update();
}

bool LoadingMarks::initialize()
{
    auto program = std::make_unique<QOpenGLShaderProgram>();
    // The attribute's location takes effect at linking, so it is bound first; draw() relies on the
    // corners being at 0. The comma drops the result of the binding, leaving link() to decide.
    const bool made = program->addShaderFromSourceCode(QOpenGLShader::Vertex, quad_vertex_shader)
                      && program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader)
                      && (program->bindAttributeLocation("corner", 0), program->link());
    if (!made) {
        if (!m_failedOnce)
            std::fprintf(stderr, "glimmerdeck: the marks of loading pictures cannot be drawn: %s\n",
                         qPrintable(program->log().trimmed()));
        // Reported once only, however often initialize() is tried again. Without a program draw()
        // returns early, so the view goes on without marks.
        m_failedOnce = true;
        m_program.reset();
        return false;
    }
    m_program = std::move(program);
    m_transformUniform = m_program->uniformLocation("transform");
    m_rectUniform = m_program->uniformLocation("rect");
    m_depthUniform = m_program->uniformLocation("depth");
    m_colourUniform = m_program->uniformLocation("colour");
    m_spokesUniform = m_program->uniformLocation("spokes");
    m_leadUniform = m_program->uniformLocation("lead");
    m_softUniform = m_program->uniformLocation("soft");
    return true;
}

// Until initialize() succeeds again, draw() paints nothing and leaves the timer alone.
void LoadingMarks::release()
{
    m_program.reset();
}

void LoadingMarks::rowReplaced()
{
    m_sinceRebuild.start();
    m_drawn.clear(); // of planes that are gone
    m_wake.start(delay_msecs);
}

// Decides for one plane, given the planes marked in the frame before. Both wake() and draw() ask
// here, so a frame is requested by the same rule that fills it.
bool LoadingMarks::showsMark(int index, const std::vector<int> &marked) const
{
    const PicturePlane &plane = m_row.child(index);
    if (plane.OpenFailed || plane.Undecoded || m_textures.failed(plane.Bitmap))
        return false;
    // A texture of the picture, or of the one it replaces, means there is something to show in the
    // plane already.
    if (m_textures.has(plane.Bitmap) || m_textures.has(plane.Previous))
        return false;
    // A picture that has arrived but has no texture yet keeps a mark it already had, so the mark
    // does not vanish before the picture appears; it never starts a new one.
    return !plane.Bitmap || std::find(marked.begin(), marked.end(), index) != marked.end();
}

void LoadingMarks::wake()
{
    // A coarse timer may come a little early.
    if (const qint64 left = delay_msecs - m_sinceRebuild.elapsed(); left > 0) {
        // Waits out the remainder: a frame drawn before the delay is over would show no mark and
        // would not arm the timer again.
        m_wake.start(int(left));
        return;
    }
    // At the end of the delay no frame is asked for when every picture came in time.
    for (int i = 0; i < m_row.ChildrenCount(); ++i)
        if (showsMark(i, m_drawn)) {
            m_view.update();
            return;
        }
}

void LoadingMarks::draw(QOpenGLBuffer &quad)
{
    // Taken out before the early return, so that m_drawn holds just what this frame draws, even
    // when that is nothing.
    const std::vector<int> before = std::exchange(m_drawn, {});
    const qint64 since = m_sinceRebuild.elapsed();
    if (!m_program || since < delay_msecs)
        return;
    const QSizeF viewSize = m_view.size();
    const QVector3D camera = m_camera.Position();
    const QRectF viewRect(QPointF(0, 0), viewSize);
    // The mark steps a spoke at a time: the lead spoke, and when the next step is due.
    const qint64 stepMsecs = std::max<qint64>(1, qint64(std::lround(m_look.turnSeconds * 1000 / m_look.spokes)));
    // With 12 spokes and a turn of 1 second a step is 83 ms. At 200 ms past the delay the lead is
    // spoke 2, and the next step is due in 83 - 34 = 49 ms.
    const qint64 shownFor = since - delay_msecs;
    const float lead = float((shownFor / stepMsecs) % m_look.spokes);

    bool bound = false;
    for (int i = 0; i < m_row.ChildrenCount(); ++i) {
        const PicturePlane &plane = m_row.child(i);
        if (!showsMark(i, before))
            continue;
        // Where its picture will stand: the size of what has arrived, else the header's.
        QRectF outline = plane.drawnRect(plane.Bitmap ? plane.Bitmap->size() : plane.ComingSize);
        // With no usable size known yet, the plane's whole area round its position stands in.
        if (outline.isEmpty())
            outline = QRectF(plane.Position.x() - plane.Width / 2, plane.Position.y() - plane.Height / 2,
                             plane.Width, plane.Height);
        const float z = plane.Position.z();
        const auto a = projection::toView(camera, viewSize, QVector3D(float(outline.left()), float(outline.top()), z));
        const auto b = projection::toView(camera, viewSize, QVector3D(float(outline.right()), float(outline.bottom()), z));
        // Both corners must have a place on the view, or there is no rectangle to measure.
        if (!a || !b)
            continue;
        const QRectF onScreen = QRectF(*a, *b).normalized();
        if (!onScreen.intersects(viewRect) || onScreen.width() <= 0)
            continue;
        // GL state is set up at the first visible mark only, so a frame without marks changes none
        // of it.
        if (!bound) {
            bound = true;
            m_program->bind();
            m_program->setUniformValue(m_transformUniform, projection::viewProjection(camera, viewSize));
            quad.bind();
            m_program->enableAttributeArray(0);
            m_program->setAttributeBuffer(0, GL_FLOAT, 0, 2);
        }
        m_drawn.push_back(i);
        m_program->setUniformValue(m_depthUniform, z);
        // Turns the look's pixel sizes into the plane's units: an outline 8 units wide that covers
        // 400 pixels gives 0.02, so a mark of 40 pixels is 0.8 units across. The width check above
        // keeps this from dividing by zero.
        const qreal unitsPerPixel = outline.width() / onScreen.width();

        // The outline, as four thin quads just inside where the picture will stand.
        const qreal t = std::min({m_look.outlinePixels * unitsPerPixel, outline.width() / 2, outline.height() / 2});
        m_program->setUniformValue(m_spokesUniform, 0.0f);
        m_program->setUniformValue(m_colourUniform, m_look.outline);
        // The upright sides run between the other two, so no corner is drawn twice; t is at most
        // half of either side, so their height never falls below zero.
        const QRectF sides[] = {
            QRectF(outline.left(), outline.top(), outline.width(), t),
            QRectF(outline.left(), outline.bottom() - t, outline.width(), t),
            QRectF(outline.left(), outline.top() + t, t, outline.height() - 2 * t),
            QRectF(outline.right() - t, outline.top() + t, t, outline.height() - 2 * t),
        };
        for (const QRectF &side : sides) {
            m_program->setUniformValue(m_rectUniform, rectUniform(side));
            m_gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }

        // The mark in its middle.
        const qreal d = std::min(m_look.markPixels * unitsPerPixel, std::min(outline.width(), outline.height()) / 3);
        const QPointF centre = outline.center();
        m_program->setUniformValue(m_spokesUniform, float(m_look.spokes));
        m_program->setUniformValue(m_leadUniform, lead);
        // The quad spans 2 local units over d, so this is one pixel: 2 × 0.02 / 0.8 = 0.05 for a
        // mark 40 pixels across.
        m_program->setUniformValue(m_softUniform, float(2 * unitsPerPixel / d));
        m_program->setUniformValue(m_colourUniform, m_look.mark);
        m_program->setUniformValue(m_rectUniform, rectUniform(QRectF(centre.x() - d / 2, centre.y() - d / 2, d, d)));
        m_gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Undoes the set-up only if it was made, and arms the timer only if a mark was drawn, which is
    // what ends the animation.
    if (bound) {
        m_program->disableAttributeArray(0);
        quad.release();
        m_program->release();
        // The next spoke's frame; none once no mark is drawn.
        m_wake.start(int(stepMsecs - shownFor % stepMsecs));
    }
}
