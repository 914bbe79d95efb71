#pragma once

#include <QFrame>

// A panel: filled, with a square one-unit border, drawn at its scaled layout's scale.
class StyledPanel : public QFrame {
    Q_OBJECT
public:
    explicit StyledPanel(const QString &name, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
