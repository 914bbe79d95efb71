#pragma once

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QJsonValue>
#include <QMarginsF>
#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QVector>

class QPainter;
class QWidget;

// The window's look as data: colours, lengths, gradients and the drop area's arrow, read once
// from look.json in the program's resources. Values are named by dotted paths ("button.radius").
class Look {
public:
    static const Look &get();

    QJsonValue value(const QString &path) const;
    QColor colour(const QString &path) const;
    qreal number(const QString &path) const;
    QList<qreal> numbers(const QString &path) const;
    QSizeF size(const QString &path) const;
    QRectF rect(const QString &path) const;
    // [left, top, right, bottom]
    QMarginsF margins(const QString &path) const;
    // [[position, colour], ...]
    QGradientStops stops(const QString &path) const;
    // [[key, value], ...]
    QVector<QPointF> keys(const QString &path) const;
    QStringList strings(const QString &path) const;

    // The arrow's path in its own coordinates, as stored.
    const QPainterPath &arrowPath() const { return m_arrow; }
    // The arrow stretched onto target: the box of all its points, control points included, is
    // mapped onto target with each axis scaled on its own.
    QPainterPath arrowIn(const QRectF &target) const;

    // The window's font: the default family, with a fallback that holds the Japanese glyphs.
    QFont font() const;
    // A glow's width in design units for its softness.
    qreal glowWidth(qreal softness) const;

private:
    Look();
    QJsonValue m_root;
    QPainterPath m_arrow;
};

// Glows, drawn as rings of falling opacity (their exact drawing is ours to choose).
namespace glow {
// Around rect, outwards by width.
void paintOuter(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width);
// Inside rect, inwards by width.
void paintInner(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width);
} // namespace glow

// The window's style book: applies the style sheet (its @path@ values filled in from the look)
// and the font.
class StyleBook : public QObject {
    Q_OBJECT
public:
    explicit StyleBook(QObject *parent = nullptr);

    const QString &styleSheet() const { return m_styleSheet; }
    void applyTo(QWidget &window) const;

    // A caption as shown: a single "&" is dropped and "&&" shows as "&"; no key is bound.
    static QString displayCaption(const QString &caption);

private:
    QString m_styleSheet;
};
