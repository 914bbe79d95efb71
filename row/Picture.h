#pragma once

#include <QImage>
#include <QSize>

#include <memory>

// A picture as the planes show it: decoded once, shared by every plane that shows it, and drawn
// by the view from a texture of its own. Its pixels are held until the view has made that
// texture, then let go, so that a picture is in memory once; a placeholder keeps them. Lives on
// the window's thread.
class Picture {
public:
    enum class Kind {
        Final,       // the picture of a file
        Preview,     // a coarse version of it, smaller, drawn at the picture's size
        Placeholder, // what stands for a file that opened but gave no picture
    };

    Picture(QImage pixels, QSize size, Kind kind);
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;

    // Unique in the program: what the view knows the picture's texture by.
    quint64 id() const { return m_id; }
    // The size it is drawn at, in pixels.
    QSize size() const { return m_size; }
    Kind kind() const { return m_kind; }
    bool isPreview() const { return m_kind == Kind::Preview; }

    // Null once they have been let go.
    const QImage &pixels() const { return m_pixels; }
    // Once the texture is up; a placeholder keeps its pixels.
    void releasePixels();
    // Whether its texture had to be made smaller than its pixels, for want of memory: the next
    // rebuild decodes its file again, for a texture of its whole size.
    bool isShownSmaller() const { return m_shownSmaller; }
    void setShownSmaller(bool smaller) { m_shownSmaller = smaller; }

private:
    const quint64 m_id;
    const QSize m_size;
    const Kind m_kind;
    QImage m_pixels;
    bool m_shownSmaller = false;
};

using PictureRef = std::shared_ptr<Picture>;

// A picture of a file, drawn at the size of its pixels.
PictureRef make_picture(const QImage &pixels);
