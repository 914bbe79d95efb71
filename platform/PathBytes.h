#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QUrl;

// A file's name on Linux is bytes, which need not be UTF-8 (old archives, cameras' cards and some
// shares write Latin-1). Paths travel through the program as QString, losslessly: valid UTF-8
// decodes as usual, and each byte that is not part of valid UTF-8 becomes the lone low surrogate
// U+DC80 + byte, which no decoded name can hold otherwise. The system is given the bytes back, the
// user a readable form. Use these wherever a path meets the system: the command line, a folder's
// listing, a drop's URLs, opening a file; Qt's own conversions (QFile::encodeName, QFileInfo,
// QDir, QUrl::toLocalFile) replace such bytes and the file cannot be found again.
namespace path_bytes {

// The path for these bytes.
QString decode(QByteArrayView bytes);

// The bytes of a path made by decode (or of any text, as UTF-8).
QByteArray encode(QStringView path);

// The path as it is shown and read out: valid UTF-8 as it is, every other byte as \xHH.
QString readable(QStringView path);

// A file URL's path as the bytes it names (its percent-encoded bytes, not the text Qt makes of
// them); host names other than the local one are kept as //host/path.
QString from_file_url(const QUrl &url);

} // namespace path_bytes
