#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QJsonObject>
#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A look that lacks a value the program needs, or holds one of the wrong kind: what() names it.
class LookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A glow, drawn as rings of falling opacity; its softness gives its width (Look::glowWidth).
struct GlowLook {
    QColor colour;
    qreal opacity = 0;
    qreal softness = 0;
};

// The window's look as typed values, read once from look.json in the program's resources: a value
// that is missing there or of the wrong kind ends the program at start-up, with its name. Lengths
// are in design units, times in seconds.
class Look {
public:
    QStringList fontFamilies; // the first that has a glyph draws it
    qreal glowUnitsPerSoftness = 0;

    struct {
        QColor fill, stroke;
    } panel;

    struct {
        QGradientStops gradient; // top to bottom
        QColor stroke;
        qreal radius = 0;
        struct {
            QColor stroke;
            qreal inset = 0;
        } innerOutline;
        // A layer over the button whose opacity fades between rest and full.
        struct {
            QColor fill;
            qreal rest = 0, full = 0, seconds = 0;
        } hover;
        GlowLook pressedGlow;
        struct {
            QColor colour;
            qreal size = 0;
            QMarginsF margins;
        } caption;
        GlowLook focusGlow;
    } button;

    struct {
        QColor fill;
        struct {
            QColor stroke;
            qreal inset = 0;
        } frame;
        qreal padding = 0; // around the content area, inside the frame
        struct {
            QColor fill, focusStroke;
        } selection;
        GlowLook focusGlow;
    } list;

    struct {
        QColor text; // the text's size is the list's (PictureList::entry_pixel_size)
        QMarginsF margins;
        qreal height = 0;
    } entry;

    struct {
        struct {
            qreal size = 0; // the round grip's diameter, in pixels
            QColor stroke;
            QGradientStops gradient; // corner to corner
        } grip;
    } splitter;

    struct {
        struct {
            QColor stroke;
            qreal width = 0, radius = 0;
            QList<qreal> dash; // in units of the width
        } frame;
        struct {
            QColor colour;
            qreal size = 0;
        } caption;
        struct {
            QSizeF size;
            QColor fill;
            QPainterPath path; // in its own coordinates, as stored
        } arrow;
        // The top padding's keys over one cycle: (fraction of the cycle, padding).
        struct {
            qreal seconds = 0;
            QList<QPointF> topPadding;
        } bobbing;
    } dropTarget;

    // What a plane shows for a file that opened but gave no picture: a square picture of a dim
    // frame around a broken picture's mark. Its lengths are fractions of its side.
    struct {
        int pixels = 0; // its side
        QColor fill;
        struct {
            QColor stroke;
            qreal width = 0;
        } frame;
        struct {
            QColor stroke;
            qreal width = 0, size = 0;
        } mark;
    } placeholder;

    // What a plane shows while its picture is on its way: a dim outline of where the picture will
    // stand and a mark of spokes in its middle that turns a spoke at a time. Lengths in pixels of
    // the 3D view.
    struct {
        struct {
            QColor stroke;
            qreal width = 0;
        } outline;
        struct {
            QColor colour; // of the leading spoke
            qreal size = 0; // its diameter, at most a third of the outline's smaller side
            int spokes = 0;
            qreal seconds = 0; // a turn
        } mark;
    } loading;

    // The look of the program's resources.
    static const Look &get();
    // The look that json describes. Throws LookError.
    static Look fromJson(const QByteArray &json);

    // The window's font: the first family, with fallbacks that hold the Japanese glyphs.
    QFont font() const;
    // A glow's width for its softness.
    qreal glowWidth(qreal softness) const { return softness * glowUnitsPerSoftness; }
    // The arrow stretched onto target: the box of all its points, control points included, is
    // mapped onto target with each axis scaled on its own.
    QPainterPath arrowIn(const QRectF &target) const;

    // The value at a dotted path ("list.scrollBar.width") as a style sheet writes it, for the
    // values that only the style sheet uses. Throws LookError.
    QString styleSheetValue(const QString &path) const;

private:
    QJsonObject m_values;
};

// A file of the look's resource, ":/look/<name>"; the program ends when it is missing.
QByteArray look_resource(const QString &name);
