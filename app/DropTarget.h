#pragma once

#include <QPointF>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

// What a drag carries: the local paths of its items in the drag's order, and where it comes from.
struct DragObject {
    QObject *Source = nullptr;
    QStringList Files;
};

// The drop area: takes files dragged from the file manager as a link, or as a copy where the
// source offers no link; a drag that can only move the files is refused. Over the caption band
// along its bottom edge nothing is taken. What it takes, it tells by dragOver() and dropped().
class DropTarget : public QWidget {
    Q_OBJECT
public:
    explicit DropTarget(QWidget *parent = nullptr);

    QString Text() const { return m_text; }
    void setText(const QString &text);

    // The caption band, in the widget's own pixels.
    QRectF captionBand() const;
    bool isDragOver() const { return m_dragOver; }

    // The look's top padding now: 0 at rest, running through the bobbing cycle while a drag is
    // over the area. The cycle is exposed so that its time can be stepped.
    qreal topPadding() const;
    QVariantAnimation &bobbing() { return m_bobbing; }
    // The arrow's shape in design units (the drop area's size in the column), centred in the padded area.
    QRectF arrowRect() const;

    static DragObject dragObjectOf(const QDropEvent &event);
    // The action a drop is taken with when the source offers these, IgnoreAction for none.
    static Qt::DropAction readOnlyAction(Qt::DropActions offered);

signals:
    void dragOverChanged(bool over);
    // A drag that the area takes has moved over it, to point (in the area's pixels).
    void dragOver(const DragObject &data, QPointF point);
    void dropped(const DragObject &data, QPointF point);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The action the area takes the drag with where it is now; IgnoreAction where it takes none.
    Qt::DropAction takenAction(const QDropEvent &event) const;
    // Accepts the event with that action; false, leaving it alone, where there is none.
    bool take(QDropEvent &event);
    void refuse(QDropEvent &event);
    void setDragOver(bool over);

    QString m_text;
    bool m_dragOver = false;
    QVariantAnimation m_bobbing;
};
