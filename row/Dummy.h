#pragma once

#include "PicturePlane.h"

#include <memory>
#include <vector>

// The invisible container at the origin that owns the picture planes.
class Dummy {
public:
    int ChildrenCount() const { return int(m_children.size()); }
    PicturePlane &child(int i) { return *m_children.at(size_t(i)); }
    const PicturePlane &child(int i) const { return *m_children.at(size_t(i)); }
    PicturePlane &addPlane();
    void freeChild(int i);

private:
    std::vector<std::unique_ptr<PicturePlane>> m_children;
};
