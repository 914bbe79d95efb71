#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The window's look, kept as data in the program's resources.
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
