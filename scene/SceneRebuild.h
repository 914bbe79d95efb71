#pragma once

#include "FileDecode.h"
#include "PictureFile.h"
#include "RowGeometry.h"
#include "SceneObjects.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

class LoadJob;

// The order in which the pictures of a row of count planes are loaded: the one nearest to front
// (an X of the row) first, then outward along the row, on a tie the left one first.
std::vector<int> nearest_first(int count, float front);

// Frees every plane of the row and builds one per path, in order, each showing its file fitted in
// its square and calling onPress when pressed; returns once every picture is in place. A file
// that cannot be opened gets its plane in the row, without picture and without press handler,
// and the rebuild goes on with the next; once the row is built, FileOpenErrors names every such
// file, in list order.
// The decodes run in sandboxed helpers unless told otherwise.
void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress,
                 Decoding decoding = Decoding::Sandboxed);

// The same rebuild without the wait: the files are opened, their headers read and every plane
// put in place, with its press handler, before rebuild() returns; the pictures follow as they are
// decoded in the background, the one nearest to a given point of the row first and then outward.
// A file of several scans shows a coarse preview first. A new rebuild abandons the one under way:
// nothing of it reaches the new row. The end state is the one rebuild_row makes.
class RowLoader : public QObject {
    Q_OBJECT
public:
    explicit RowLoader(QObject *parent = nullptr);
    ~RowLoader() override;

    // front is the X of the row that the user looks at. Returns the files that could not be
    // opened, in list order.
    QList<FileOpenError> rebuild(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress, float front = 0);

    // Where the files of the next rebuilds are decoded: in sandboxed helpers unless set.
    void setDecoding(Decoding decoding) { m_decoding = decoding; }

    bool isLoading() const;
    // Runs the event loop until every picture has arrived.
    void waitUntilLoaded();

signals:
    // The planes of the old row are gone, and with them the pictures they showed.
    void rowCleared();
    // The picture of the plane at index, or its preview, has arrived.
    void pictureArrived(int index);
    // Every picture of the row has arrived.
    void loaded();

private:
    void showPreview(int index, const QImage &preview);
    void showPicture(int index, const QImage &picture);

    Dummy *m_row = nullptr;
    std::vector<QSize> m_sizes; // of each plane's picture to come
    Decoding m_decoding = Decoding::Sandboxed;
    std::unique_ptr<LoadJob> m_job;
};
