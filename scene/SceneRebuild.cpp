#include "SceneRebuild.h"

#include "PictureLoader.h"

#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <optional>
#include <vector>

namespace {
struct Decoded {
    QImage picture;
    std::exception_ptr error;
};
} // namespace

void rebuild_row(Dummy &row, const QStringList &paths, const PlaneMouseDown &onPress)
{
    for (int k = row.ChildrenCount() - 1; k >= 0; --k)
        row.freeChild(k);

    // Files are decoded side by side; their planes are then made strictly in list order, so that
    // a file that cannot be opened ends the row exactly where it stands in the list.
    std::vector<Decoded> decoded(size_t(paths.size()));
    std::vector<int> indexes(decoded.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = int(i);
    QtConcurrent::blockingMap(indexes, [&](int i) {
        try {
            decoded[size_t(i)].picture = load_picture(paths[i]);
        } catch (...) {
            decoded[size_t(i)].error = std::current_exception();
        }
    });

    for (int i = 0; i < int(paths.size()); ++i) {
        PicturePlane &plane = row.addPlane();
        plane.Width = picture_side;
        plane.Height = picture_side;
        plane.Position = QVector3D(picture_spacing * float(i), 0, 0);
        plane.Wrap = WrapMode::Fit;
        if (decoded[size_t(i)].error)
            std::rethrow_exception(decoded[size_t(i)].error);
        plane.HitTest = true;
        plane.OnMouseDown = onPress;
        plane.Bitmap = std::move(decoded[size_t(i)].picture);
    }
}
