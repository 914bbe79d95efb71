#pragma once

#include "Dummy.h"
#include "FileDecode.h"
#include "LoadingEnvironment.h"
#include "PictureFile.h"
#include "RowGeometry.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class LoadJob;

// The order in which the pictures of a row of count planes are loaded: the one nearest to front
// (an X of the row) first, then outward along the row, on a tie the left one first.
std::vector<int> nearest_first(int count, float front);

// The rebuild of the row. rebuild() frees every plane and puts one per path in its place at once,
// each answering presses; nothing in it waits for storage. The files are opened, their headers
// read and their pictures decoded in the background, the one nearest to a given point of the row
// first and then outward; a file of several scans shows a coarse preview first.
//
// What stays, stays on the screen: a plane whose path was in the old row shows the old row's
// picture of it until its own is ready. A file whose identity is unchanged since its picture was
// decoded is not decoded again, and entries naming one file share one picture.
//
// A file that cannot be opened keeps its plane, without picture and without press handler; once
// every file has been opened or has failed, openErrors() names every such file, in list order.
// One that opens but gives no picture shows the placeholder. A new rebuild abandons the one under
// way: nothing of it reaches the new row.
class RowLoader : public QObject {
    Q_OBJECT
public:
    explicit RowLoader(QObject *parent = nullptr);
    ~RowLoader() override;

    // front is the X of the row that the user looks at.
    void rebuild(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress, float front = 0);

    // What a plane whose file gives no picture shows (by default nothing): made by make when a
    // plane first needs it, so that a row whose files all decode never holds it.
    void setPlaceholder(std::function<QImage()> make);
    // The pictures can no longer be drawn (the view lost its textures): the next rebuild decodes
    // every file anew.
    void forgetPictures();

    // Where the files of the next rebuilds are decoded: in sandboxed helpers unless set.
    void setDecoding(Decoding decoding) { m_decoding = decoding; }
    // What the loading of the next rebuilds calls on its way (nothing unless set): each rebuild's
    // job takes a copy of it.
    void setEnvironment(LoadingEnvironment environment) { m_environment = std::move(environment); }

    // The next rebuild decodes the picture nearest to its front first, with only
    // LoadJob::decodes_beside_the_front() of the others beside it, and the rest of the row once a
    // frame that drew that picture is on the screen (frameShown), or front_alone_ms after it
    // arrived where none comes: while the window starts, that picture has the machine first.
    void holdNextRowBehindFront() { m_holdNext = true; }
    // A frame that drew these pictures (by their ids) is on the screen.
    void frameShown(const std::vector<quint64> &drawnPictures);
    // Whether the rest of the row waits for the picture in front.
    bool holdsRow() const;
    static constexpr int front_alone_ms = 500;

    bool isLoading() const;

    // picture can be drawn (its texture is made), at its whole size or smaller for want of
    // memory: the planes that show it let go of what they showed before, and a picture shown
    // smaller is decoded again by the next rebuild, for another try at its whole size.
    void pictureDrawable(const PictureRef &picture, bool smaller);

signals:
    // The planes of the old row are gone.
    void rowReplaced();
    // The picture of the plane at index, or its preview, has arrived.
    void pictureArrived(int index);
    // The files of this row that could not be opened, in list order; sent once every file has
    // been opened or has failed, and only when one failed.
    void openErrors(const QList<FileOpenError> &errors);
    // Every picture of the row has arrived.
    void loaded();
    // The picture that the rest of the row waited for (holdNextRowBehindFront) is on the screen,
    // or will not be: the rest of the row goes on now.
    void rowReleased();

private:
    struct Known {
        PictureRef picture;
        bool undecoded = false;
    };
    // The pictures of the row now on the screen, by the identity of their files.
    void keepOnlyShown();
    void opened(int index, const FileIdentity &identity, QSize size);
    void openFailed(int index, const FileOpenError &error);
    void reportErrors();
    void showPreview(int index, const QImage &preview);
    void showPicture(int index, const QImage &picture, bool helperFailed);
    void show(int index, const Known &known);
    // Abandons the job under way; it goes once the event loop is back, since its signal that led
    // here may still be on the stack.
    void abandonJob();
    // Made at its first use; null without a maker.
    PictureRef placeholder();
    // The planes whose file is the one at index.
    std::vector<int> sameFile(int index) const;
    // The rest of the row decodes now.
    void releaseRow();
    // The plane in front has something to draw (or never will): where no frame shows it, the
    // rest of the row goes at the latest front_alone_ms later.
    void frontSettled(int index);

    Dummy *m_row = nullptr;
    QStringList m_paths;
    std::map<FileIdentity, Known> m_known;
    std::vector<std::optional<FileIdentity>> m_identities; // of each entry, once opened
    std::vector<std::optional<FileIdentity>> m_shownFrom;  // of the file each plane's picture came from
    std::vector<std::optional<FileOpenError>> m_errors;
    std::function<QImage()> m_makePlaceholder;
    PictureRef m_placeholder;
    Decoding m_decoding = Decoding::Sandboxed;
    LoadingEnvironment m_environment;
    LoadJob *m_job = nullptr; // owned; deleted later (abandonJob)
    bool m_holdNext = false;
    int m_front = -1; // the plane whose picture the rest of the row waits for
};
