#pragma once

#include <QWidget>

// What stands in the 3D view's place when the view cannot draw: its black, and one line saying
// that pictures cannot be shown.
class ViewNotice : public QWidget {
    Q_OBJECT
public:
    static const QString text;

    explicit ViewNotice(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
