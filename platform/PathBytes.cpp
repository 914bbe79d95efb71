#include "PathBytes.h"

#include <QUrl>

#include <algorithm>

namespace {
constexpr char16_t escape_base = 0xDC00; // + the byte, which is 0x80 or more

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at s (of n bytes left), and its code point; 0 when the
// byte at s starts none: a stray continuation byte, an over-long form, a surrogate, a code point
// past U+10FFFF or a sequence cut short.
int sequenceAt(const unsigned char *s, qsizetype n, char32_t &code)
{
    const unsigned char b = s[0];
    int length;
    char32_t least;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, least = 0x80, code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, least = 0x800, code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, least = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(s[i]))
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isEscape(char16_t c)
{
    return c >= escape_base + 0x80 && c <= escape_base + 0xFF;
}

// Whether the path holds a byte that is no UTF-8: nearly none does.
bool hasEscapes(QStringView path)
{
    return std::any_of(path.begin(), path.end(), [](QChar c) { return isEscape(c.unicode()); });
}
} // namespace

namespace path_bytes {

QString decode(QByteArrayView bytes)
{
    // Nearly every name is valid UTF-8, which Qt's own decoder takes fastest; only a name with a
    // replacement character in its decoding (a bad byte, or a U+FFFD of its own) is gone through
    // byte by byte, and one that starts with a byte-order mark, which Qt's decoder drops.
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        QString fast = QString::fromUtf8(bytes);
        if (!fast.contains(QChar::ReplacementCharacter))
            return fast;
    }
    QString path;
    path.reserve(bytes.size());
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        char32_t code = 0;
        const int length = sequenceAt(s + i, n - i, code);
        if (length == 0) {
            path.append(QChar(char16_t(escape_base + s[i])));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            path.append(QChar(QChar::highSurrogate(code)));
            path.append(QChar(QChar::lowSurrogate(code)));
        } else {
            path.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return path;
}

QByteArray encode(QStringView path)
{
    if (!hasEscapes(path))
        return path.toUtf8();
    QByteArray bytes;
    bytes.reserve(path.size() * 3);
    qsizetype from = 0; // the start of the run of text not yet written
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        // A high surrogate followed by a low one is a pair, written with the text around it.
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!isEscape(c))
            continue;
        bytes.append(path.mid(from, i - from).toUtf8());
        bytes.append(char(c - escape_base));
        from = i + 1;
    }
    bytes.append(path.mid(from).toUtf8());
    return bytes;
}

QString readable(QStringView path)
{
    if (!hasEscapes(path))
        return path.toString();
    static constexpr char hex[] = "0123456789ABCDEF";
    QString shown;
    shown.reserve(path.size() + 16);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            shown.append(path[i]);
            shown.append(path[++i]);
        } else if (isEscape(c)) {
            const unsigned byte = c - escape_base;
            shown.append(u"\\x");
            shown.append(QLatin1Char(hex[byte >> 4]));
            shown.append(QLatin1Char(hex[byte & 0xF]));
        } else {
            shown.append(path[i]);
        }
    }
    return shown;
}

QString from_file_url(const QUrl &url)
{
    // Percent-encoded, the path is every byte it names (QUrl keeps a %E9 that is no UTF-8 as it
    // came); decoded by QUrl it would have lost them.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("//") + host + decode(bytes);
    return decode(bytes);
}

} // namespace path_bytes
