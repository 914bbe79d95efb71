/*
 * Keeps count of the running decodes and their summed peaks. With mutex() held, a gate asks
 * admits(), then calls take(), and later give() with the same peak.
 */
#include "DecodeLimit.h"

#include "DecodeCores.h"
#include "MemoryBudget.h"

#include <algorithm>

DecodeLimit &DecodeLimit::program()
{
    // Never destroyed: loading threads may still leave it while the program ends.
    static auto *limit = new DecodeLimit(cores());
    return *limit;
}

DecodeLimit::DecodeLimit(int atOnce) : m_atOnce(std::max(1, atOnce)) {}

DecodeLimit::DecodeLimit(int atOnce, qint64 bytes) : m_atOnce(std::max(1, atOnce)), m_bytes(bytes) {}

int DecodeLimit::cores()
{
    return decodes_at_once();
}

qint64 DecodeLimit::bytes() const
{
    return m_bytes ? *m_bytes : MemoryBudget::program().decodeBytes();
}

bool DecodeLimit::admits(qint64 peak) const
{
    if (m_running == 0)
        return true;
    // A lone decode over the budget makes the remainder negative, and nothing joins it while that
    // lasts.
    return m_running < m_atOnce && peak <= bytes() - m_taken;
}

void DecodeLimit::take(qint64 peak)
{
    ++m_running;
    m_taken += peak;
}

void DecodeLimit::give(qint64 peak)
{
    --m_running;
    m_taken -= peak;
    m_changed.wakeAll();
}
