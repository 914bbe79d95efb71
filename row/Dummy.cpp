/*
 * Adds and frees planes, whose addresses survive the vector's growth.
 */
#include "Dummy.h"

PicturePlane &Dummy::addPlane()
{
    m_children.push_back(std::make_unique<PicturePlane>());
    return *m_children.back();
}

void Dummy::freeChild(int i)
{
    m_children.erase(m_children.begin() + i);
}
