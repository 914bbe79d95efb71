#pragma once

#include <QObject>
#include <QString>

class Look;
class QWidget;

// The window's style book: applies the style sheet and the look's font. The parts of the look
// that a style sheet cannot express, the painted controls draw themselves from Look.
class StyleBook : public QObject {
    Q_OBJECT
public:
    explicit StyleBook(QObject *parent = nullptr);

    const QString &styleSheet() const { return m_styleSheet; }
    void applyTo(QWidget &window) const;

    // sheet with each @path@ replaced by the look's value at that path. Throws LookError.
    static QString filledIn(const QString &sheet, const Look &look);
    // A caption as shown: a single "&" is dropped and "&&" shows as "&"; no key is bound.
    static QString displayCaption(const QString &caption);

private:
    QString m_styleSheet;
};
