#pragma once

#include <QPointF>
#include <QStringList>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// What a drag carries: only Files is read, the local paths of its items in the drag's order.
struct DragObject {
    QObject *Source = nullptr;
    QStringList Files;
    QVariant Data;
};

// The drop area: takes files dragged from the file manager as a link, or as a copy where the
// source offers no link; a drag that can only move the files is refused. Over the caption band
// along its bottom edge nothing is taken.
class DropTarget : public QWidget {
    Q_OBJECT
public:
    using DragOver = std::function<void(QObject *sender, const DragObject &data, QPointF point, bool &accept)>;
    using Dropped = std::function<void(QObject *sender, const DragObject &data, QPointF point)>;

    explicit DropTarget(QWidget *parent = nullptr);

    QString Text() const { return m_text; }
    void setText(const QString &text);

    DragOver OnDragOver;
    Dropped OnDropped;

    // The caption band, in the widget's own pixels.
    QRectF captionBand() const;
    bool isDragOver() const { return m_dragOver; }

    // The look's top padding now: 0 at rest, running through the bobbing cycle while a drag is
    // over the area. The cycle is exposed so that its time can be stepped.
    qreal topPadding() const;
    QVariantAnimation &bobbing() { return m_bobbing; }
    // The arrow's shape in design units (340 x 130), centred in the padded area.
    QRectF arrowRect() const;

    static DragObject dragObjectOf(const QDropEvent &event);
    // The action a drop is taken with when the source offers these, IgnoreAction for none.
    static Qt::DropAction readOnlyAction(Qt::DropActions offered);

signals:
    void dragOverChanged(bool over);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool offer(QDropEvent &event);
    void refuse(QDropEvent &event);
    void setDragOver(bool over);

    QString m_text;
    bool m_dragOver = false;
    QVariantAnimation m_bobbing;
};
