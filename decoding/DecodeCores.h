#pragma once

#include <QThread>

#include <algorithm>

// How many decodes the program runs at once: one a core. The loading's queue (DecodeQueue) and
// the number of decoding helpers both follow it, so that neither holds the other back.
inline int decodes_at_once()
{
    return std::max(1, QThread::idealThreadCount());
}
