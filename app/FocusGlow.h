#pragma once

#include "Look.h"

#include <QPointer>
#include <QWidget>

#include <vector>

// The outer glow around the control of a column that has the keyboard focus. It lies over the
// column, so the glow shows over the neighbours as well, and lets every pointer event and drop
// through to what lies below.
class FocusGlow : public QWidget {
    Q_OBJECT
public:
    explicit FocusGlow(QWidget &column);

    // control glows while it has the focus, around its rect rounded by radius.
    void add(QWidget *control, const GlowLook &look, qreal radius);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Target {
        QPointer<QWidget> control;
        GlowLook look;
        qreal radius;
    };
    // The target whose control has the focus now, or nullptr.
    const Target *glowing() const;

    std::vector<Target> m_targets;
};
