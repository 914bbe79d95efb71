/*
 * Turns the JSON resource look.json into the typed values that the widgets paint with. Look::get()
 * loads it on first use and hands out the same object from then on; fromJson() fills the fields
 * through a Reader, which throws LookError at the first value that is absent or of the wrong kind.
 * The parsed JSON is kept beside the fields, so that styleSheetValue() can look up a path by name
 * later. Further helpers derive the font and fit the arrow's shape into a rectangle.
 */
#include "Look.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTransform>

namespace {
// Reads the values of a look by dotted path, each checked for its kind.
class Reader {
public:
    explicit Reader(const QJsonObject &root) : m_root(root) {}

    // Walks down one object per part: "button.hover.rest" goes through button and hover to rest.
    // An absent part on the way is caught in the next round, as undefined is not an object, and an
    // absent last part after the loop. A JSON null counts as present here; the checks for a kind
    // refuse it.
    QJsonValue value(const QString &path) const
    {
        QJsonValue v = m_root;
        for (const QString &part : path.split(u'.')) {
            if (!v.isObject())
                fail(path, "is missing");
            v = v.toObject().value(part);
        }
        if (v.isUndefined())
            fail(path, "is missing");
        return v;
    }

    qreal number(const QString &path) const { return numberIn(value(path), path); }

    QColor colour(const QString &path) const { return colourIn(value(path), path); }

    // At least one number is required, since arrayAt refuses an empty list.
    QList<qreal> numbers(const QString &path) const
    {
        QList<qreal> list;
        for (const QJsonValue &n : arrayAt(path, -1))
            list.append(numberIn(n, path));
        return list;
    }

    QSizeF size(const QString &path) const
    {
        const QJsonArray a = arrayAt(path, 2);
        return QSizeF(numberIn(a[0], path), numberIn(a[1], path));
    }

    // [left, top, right, bottom]
    QMarginsF margins(const QString &path) const
    {
        const QJsonArray a = arrayAt(path, 4);
        return QMarginsF(numberIn(a[0], path), numberIn(a[1], path), numberIn(a[2], path), numberIn(a[3], path));
    }

    // [[position, colour], ...]
    QGradientStops stops(const QString &path) const
    {
        QGradientStops stops;
        for (const QJsonValue &stop : arrayAt(path, -1)) {
            const QJsonArray s = pairIn(stop, path);
            stops.append({numberIn(s[0], path), colourIn(s[1], path)});
        }
        return stops;
    }

    // [[key, value], ...]
    QList<QPointF> keys(const QString &path) const
    {
        QList<QPointF> keys;
        for (const QJsonValue &key : arrayAt(path, -1)) {
            const QJsonArray k = pairIn(key, path);
            keys.append(QPointF(numberIn(k[0], path), numberIn(k[1], path)));
        }
        return keys;
    }

    QStringList strings(const QString &path) const
    {
        QStringList list;
        for (const QJsonValue &s : arrayAt(path, -1)) {
            if (!s.isString())
                fail(path, "holds something that is not a string");
            list.append(s.toString());
        }
        return list;
    }

    // [["move" | "line" | "curve" | "close", x, y], ...]; a cubic curve takes three "curve" steps.
    QPainterPath path(const QString &path) const
    {
        // Every step carries two numbers, "close" too, although its point goes unused. Points of
        // "curve" steps are collected until there are three: the first two become the control
        // points and the third the end of one cubic curve. Six such steps in a row thus give two
        // curves.
        QPainterPath shape;
        QList<QPointF> curve;
        for (const QJsonValue &step : arrayAt(path, -1)) {
            // A step that is not an array converts to an empty one, so the size check refuses it
            // as well.
            const QJsonArray s = step.toArray();
            if (s.size() != 3 || !s[0].isString())
                fail(path, "has a step that is not [kind, x, y]");
            const QString kind = s[0].toString();
            const QPointF pt(numberIn(s[1], path), numberIn(s[2], path));
            if (kind == u"move") {
                shape.moveTo(pt);
            } else if (kind == u"line") {
                shape.lineTo(pt);
            } else if (kind == u"curve") {
                curve.append(pt);
                if (curve.size() == 3) {
                    shape.cubicTo(curve[0], curve[1], curve[2]);
                    curve.clear();
                }
            } else if (kind == u"close") {
                shape.closeSubpath();
            } else {
                fail(path, "has a step of an unknown kind");
            }
        }
        // One or two points left over would otherwise vanish without a message.
        if (!curve.isEmpty())
            fail(path, "ends inside a curve");
        return shape;
    }

    // Being noreturn, it lets the checks run on without a return of their own. It is public
    // because Look::styleSheetValue reports through it too.
    [[noreturn]] static void fail(const QString &path, const char *what)
    {
        throw LookError(QStringLiteral("look.json: %1 %2").arg(path, QLatin1String(what)).toStdString());
    }

private:
    // An array of count elements, or of any number but none when count is -1.
    QJsonArray arrayAt(const QString &path, qsizetype count) const
    {
        const QJsonValue v = value(path);
        const QJsonArray a = v.toArray();
        // The kind is tested as well as the size, as toArray() gives an empty array for anything
        // else.
        if (!v.isArray() || (count < 0 ? a.isEmpty() : a.size() != count))
            fail(path, count < 0 ? "is not a list" : "is not a list of the right length");
        return a;
    }

    static QJsonArray pairIn(const QJsonValue &v, const QString &path)
    {
        if (!v.isArray() || v.toArray().size() != 2)
            fail(path, "holds something that is not a pair");
        return v.toArray();
    }

    // Nothing is converted: a number written as a string is refused.
    static qreal numberIn(const QJsonValue &v, const QString &path)
    {
        if (!v.isDouble())
            fail(path, "is not a number");
        return v.toDouble();
    }

    // Takes the notations QColor knows, such as a colour name or #RRGGBB. With eight digits the
    // alpha comes first, #AARRGGBB, unlike in CSS.
    static QColor colourIn(const QJsonValue &v, const QString &path)
    {
        const QColor colour(v.toString());
        if (!v.isString() || !colour.isValid())
            fail(path, "is not a colour");
        return colour;
    }

    QJsonObject m_root;
};

// Fills the three values that each glow in the look has, from the object at path.
void readGlow(const Reader &r, const QString &path, GlowLook &glow)
{
    glow.colour = r.colour(path + QStringLiteral(".colour"));
    glow.opacity = r.number(path + QStringLiteral(".opacity"));
    glow.softness = r.number(path + QStringLiteral(".softness"));
}
} // namespace

// Ends the program if the resource can't be opened, so callers need no check for that.
QByteArray look_resource(const QString &name)
{
    QFile file(QStringLiteral(":/look/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The look's resource %s is missing", qPrintable(name));
    return file.readAll();
}

const Look &Look::get()
{
    // A static local is initialised once, even with several threads calling. A fault in the look
    // ends the program here with the path in the message, so callers of get() never see a
    // LookError.
    static const Look look = [] {
        try {
            return fromJson(look_resource(QStringLiteral("look.json")));
        } catch (const LookError &error) {
            qFatal("%s", error.what());
        }
    }();
    return look;
}

// Throws LookError on the first fault, so a partly filled Look never reaches the caller. A new
// field needs its line here and its value in look.json, as there are no defaults to fall back on.
Look Look::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Broken JSON leaves a null document, which is not an object either, so this one test covers
    // both cases.
    if (!doc.isObject())
        throw LookError("look.json: " + error.errorString().toStdString());
    const Reader r(doc.object());
    Look look;
    // The whole tree is kept, including values that have no field.
    look.m_values = doc.object();
    look.fontFamilies = r.strings(QStringLiteral("font.families"));
    look.glowUnitsPerSoftness = r.number(QStringLiteral("glow.unitsPerSoftness"));

    look.panel.fill = r.colour(QStringLiteral("panel.fill"));
    look.panel.stroke = r.colour(QStringLiteral("panel.stroke"));

    // A reference, as are the ones below: a copy would take the values and leave look itself
    // unfilled.
    auto &button = look.button;
    button.gradient = r.stops(QStringLiteral("button.gradient"));
    button.stroke = r.colour(QStringLiteral("button.stroke"));
    button.radius = r.number(QStringLiteral("button.radius"));
    button.innerOutline.stroke = r.colour(QStringLiteral("button.innerOutline.stroke"));
    button.innerOutline.inset = r.number(QStringLiteral("button.innerOutline.inset"));
    button.hover.fill = r.colour(QStringLiteral("button.hover.fill"));
    button.hover.rest = r.number(QStringLiteral("button.hover.rest"));
    button.hover.full = r.number(QStringLiteral("button.hover.full"));
    // Kept in seconds; ExitButton converts to milliseconds.
    button.hover.seconds = r.number(QStringLiteral("button.hover.seconds"));
    readGlow(r, QStringLiteral("button.pressedGlow"), button.pressedGlow);
    button.caption.colour = r.colour(QStringLiteral("button.caption.colour"));
    button.caption.size = r.number(QStringLiteral("button.caption.size"));
    button.caption.margins = r.margins(QStringLiteral("button.caption.margins"));
    readGlow(r, QStringLiteral("button.focusGlow"), button.focusGlow);

    auto &list = look.list;
    list.fill = r.colour(QStringLiteral("list.fill"));
    list.frame.stroke = r.colour(QStringLiteral("list.frame.stroke"));
    list.frame.inset = r.number(QStringLiteral("list.frame.inset"));
    list.padding = r.number(QStringLiteral("list.padding"));
    list.selection.fill = r.colour(QStringLiteral("list.selection.fill"));
    list.selection.focusStroke = r.colour(QStringLiteral("list.selection.focusStroke"));
    readGlow(r, QStringLiteral("list.focusGlow"), list.focusGlow);

    look.entry.text = r.colour(QStringLiteral("entry.text"));
    look.entry.margins = r.margins(QStringLiteral("entry.margins"));
    look.entry.height = r.number(QStringLiteral("entry.height"));

    auto &grip = look.splitter.grip;
    grip.size = r.number(QStringLiteral("splitter.grip.size"));
    grip.stroke = r.colour(QStringLiteral("splitter.grip.stroke"));
    grip.gradient = r.stops(QStringLiteral("splitter.grip.gradient"));

    auto &drop = look.dropTarget;
    drop.frame.stroke = r.colour(QStringLiteral("dropTarget.frame.stroke"));
    drop.frame.width = r.number(QStringLiteral("dropTarget.frame.width"));
    drop.frame.radius = r.number(QStringLiteral("dropTarget.frame.radius"));
    drop.frame.dash = r.numbers(QStringLiteral("dropTarget.frame.dash"));
    drop.caption.colour = r.colour(QStringLiteral("dropTarget.caption.colour"));
    drop.caption.size = r.number(QStringLiteral("dropTarget.caption.size"));
    drop.arrow.size = r.size(QStringLiteral("dropTarget.arrow.size"));
    drop.arrow.fill = r.colour(QStringLiteral("dropTarget.arrow.fill"));
    drop.arrow.path = r.path(QStringLiteral("dropTarget.arrow.path"));
    drop.bobbing.seconds = r.number(QStringLiteral("dropTarget.bobbing.seconds"));
    // Each key becomes a point with the key as x and its value as y.
    drop.bobbing.topPadding = r.keys(QStringLiteral("dropTarget.bobbing.topPadding"));

    auto &placeholder = look.placeholder;
    // Cut to a whole number, not rounded: 47.9 would give 47.
    placeholder.pixels = int(r.number(QStringLiteral("placeholder.pixels")));
    placeholder.fill = r.colour(QStringLiteral("placeholder.fill"));
    placeholder.frame.stroke = r.colour(QStringLiteral("placeholder.frame.stroke"));
    placeholder.frame.width = r.number(QStringLiteral("placeholder.frame.width"));
    placeholder.mark.stroke = r.colour(QStringLiteral("placeholder.mark.stroke"));
    placeholder.mark.width = r.number(QStringLiteral("placeholder.mark.width"));
    placeholder.mark.size = r.number(QStringLiteral("placeholder.mark.size"));

    auto &loading = look.loading;
    loading.outline.stroke = r.colour(QStringLiteral("loading.outline.stroke"));
    loading.outline.width = r.number(QStringLiteral("loading.outline.width"));
    loading.mark.colour = r.colour(QStringLiteral("loading.mark.colour"));
    loading.mark.size = r.number(QStringLiteral("loading.mark.size"));
    loading.mark.spokes = int(r.number(QStringLiteral("loading.mark.spokes")));
    loading.mark.seconds = r.number(QStringLiteral("loading.mark.seconds"));
    return look;
}

// Sets no size. Callers add their own in pixels, as ExitButton does with its caption size. Qt goes
// through the families in order, so earlier ones are preferred.
QFont Look::font() const
{
    QFont font;
    font.setFamilies(fontFamilies);
    return font;
}

// Stretches the arrow to fill target, each axis by its own factor, so the proportions follow
// target and not the path.
QPainterPath Look::arrowIn(const QRectF &target) const
{
    const QPainterPath &arrow = dropTarget.arrow.path;
    // The box encloses the curves' control points as well, so it can be larger than the visible
    // outline. Its width and height are divided by below and must not be zero.
    const QRectF box = arrow.controlPointRect();
    QTransform map;
    // QTransform applies the last call first: points move to the origin, are scaled, then move to
    // target. With a box at (2, 3) of 10 by 20 and a target at (100, 50) of 20 by 40, the corner
    // (12, 23) becomes (10, 20), then (20, 40), then (120, 90).
    map.translate(target.x(), target.y());
    map.scale(target.width() / box.width(), target.height() / box.height());
    map.translate(-box.x(), -box.y());
    return map.map(arrow);
}

// Gives the value as bare text, without a unit: 1.5 becomes "1.5", and a string comes back
// unchanged. Unlike get(), it lets the LookError for a wrong path or kind through to the caller.
QString Look::styleSheetValue(const QString &path) const
{
    const QJsonValue v = Reader(m_values).value(path);
    if (v.isDouble())
        return QString::number(v.toDouble());
    if (!v.isString())
        Reader::fail(path, "is neither a number nor a text");
    return v.toString();
}
