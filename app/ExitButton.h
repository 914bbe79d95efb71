#pragma once

#include <QPushButton>
#include <QVariantAnimation>

// The blue push button, painted at its scaled layout's scale: gradient and inner outline, a hover
// layer that fades in and out, an inner glow while pressed. Its focus glow lies outside it and is
// drawn by the column's FocusGlow.
class ExitButton : public QPushButton {
    Q_OBJECT
public:
    explicit ExitButton(const QString &caption, QWidget *parent = nullptr);

    // The hover layer's opacity now, and its fade (exposed so that its time can be stepped).
    qreal hoverOpacity() const { return m_hover; }
    QVariantAnimation &hoverFade() { return m_fade; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void fadeTo(qreal opacity);

    qreal m_hover;
    QVariantAnimation m_fade;
};
