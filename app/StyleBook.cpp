#include "StyleBook.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>

#include <cmath>

namespace {
QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/look/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The look's resource %s is missing", qPrintable(name));
    return file.readAll();
}

QPainterPath pathOf(const QJsonArray &steps)
{
    QPainterPath path;
    QVector<QPointF> curve;
    for (const QJsonValue &step : steps) {
        const QJsonArray s = step.toArray();
        const QString kind = s.at(0).toString();
        const QPointF pt(s.at(1).toDouble(), s.at(2).toDouble());
        if (kind == u"move")
            path.moveTo(pt);
        else if (kind == u"line")
            path.lineTo(pt);
        else if (kind == u"curve") {
            curve.append(pt);
            if (curve.size() == 3) {
                path.cubicTo(curve[0], curve[1], curve[2]);
                curve.clear();
            }
        } else if (kind == u"close")
            path.closeSubpath();
    }
    return path;
}
} // namespace

Look::Look()
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(resource(QStringLiteral("look.json")), &error);
    if (doc.isNull())
        qFatal("look.json: %s", qPrintable(error.errorString()));
    m_root = doc.object();
    m_arrow = pathOf(value(QStringLiteral("dropTarget.arrow.path")).toArray());
}

const Look &Look::get()
{
    static const Look look;
    return look;
}

QJsonValue Look::value(const QString &path) const
{
    QJsonValue v = m_root;
    for (const QString &part : path.split(u'.'))
        v = v.toObject().value(part);
    if (v.isUndefined())
        qWarning("look.json has no value %s", qPrintable(path));
    return v;
}

QColor Look::colour(const QString &path) const { return QColor(value(path).toString()); }
qreal Look::number(const QString &path) const { return value(path).toDouble(); }

QList<qreal> Look::numbers(const QString &path) const
{
    QList<qreal> list;
    for (const QJsonValue &n : value(path).toArray())
        list.append(n.toDouble());
    return list;
}

QSizeF Look::size(const QString &path) const
{
    const QJsonArray a = value(path).toArray();
    return QSizeF(a.at(0).toDouble(), a.at(1).toDouble());
}

QRectF Look::rect(const QString &path) const
{
    const QJsonArray a = value(path).toArray();
    return QRectF(a.at(0).toDouble(), a.at(1).toDouble(), a.at(2).toDouble(), a.at(3).toDouble());
}

QMarginsF Look::margins(const QString &path) const
{
    const QRectF r = rect(path);
    return QMarginsF(r.x(), r.y(), r.width(), r.height());
}

QGradientStops Look::stops(const QString &path) const
{
    QGradientStops stops;
    for (const QJsonValue &stop : value(path).toArray())
        stops.append({stop.toArray().at(0).toDouble(), QColor(stop.toArray().at(1).toString())});
    return stops;
}

QVector<QPointF> Look::keys(const QString &path) const
{
    QVector<QPointF> keys;
    for (const QJsonValue &key : value(path).toArray())
        keys.append(QPointF(key.toArray().at(0).toDouble(), key.toArray().at(1).toDouble()));
    return keys;
}

QStringList Look::strings(const QString &path) const
{
    QStringList list;
    for (const QJsonValue &s : value(path).toArray())
        list.append(s.toString());
    return list;
}

QPainterPath Look::arrowIn(const QRectF &target) const
{
    const QRectF box = m_arrow.controlPointRect();
    QTransform map;
    map.translate(target.x(), target.y());
    map.scale(target.width() / box.width(), target.height() / box.height());
    map.translate(-box.x(), -box.y());
    return map.map(m_arrow);
}

QFont Look::font() const
{
    QFont font;
    font.setFamilies(strings(QStringLiteral("font.families")));
    return font;
}

qreal Look::glowWidth(qreal softness) const
{
    return softness * number(QStringLiteral("glow.unitsPerSoftness"));
}

namespace glow {
namespace {
// Rings one unit apart, the opacity falling off linearly with the distance from the edge.
template <typename Ring> void rings(QPainter &p, const QColor &colour, qreal opacity, qreal width, Ring ring)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    const int n = std::max(1, int(std::ceil(width)));
    for (int i = 0; i < n; ++i) {
        const qreal f = 1 - (i + 0.5) / n;
        QColor c = colour;
        c.setAlphaF(float(std::clamp(opacity * f, 0.0, 1.0)));
        p.setPen(QPen(c, 1));
        ring(i + 0.5);
    }
    p.restore();
}
} // namespace

void paintOuter(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width)
{
    rings(p, colour, opacity, width, [&](qreal d) {
        p.drawRoundedRect(rect.adjusted(-d, -d, d, d), radius + d, radius + d);
    });
}

void paintInner(QPainter &p, const QRectF &rect, qreal radius, const QColor &colour, qreal opacity, qreal width)
{
    rings(p, colour, opacity, width, [&](qreal d) {
        const qreal r = std::max<qreal>(0, radius - d);
        p.drawRoundedRect(rect.adjusted(d, d, -d, -d), r, r);
    });
}
} // namespace glow

StyleBook::StyleBook(QObject *parent) : QObject(parent)
{
    const QString sheet = QString::fromUtf8(resource(QStringLiteral("style.qss")));
    // Fill in the look's values: @button.stroke@ and the like.
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z0-9.]+)@"));
    qsizetype at = 0;
    for (auto it = placeholder.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        m_styleSheet += sheet.mid(at, m.capturedStart() - at);
        const QJsonValue v = Look::get().value(m.captured(1));
        m_styleSheet += v.isDouble() ? QString::number(v.toDouble()) : v.toString();
        at = m.capturedEnd();
    }
    m_styleSheet += sheet.mid(at);
}

void StyleBook::applyTo(QWidget &window) const
{
    window.setFont(Look::get().font());
    window.setStyleSheet(m_styleSheet);
}

QString StyleBook::displayCaption(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += caption[i];
    }
    return shown;
}
