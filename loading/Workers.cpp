#include "Workers.h"

#include "DecodeCores.h"
#include "DecodeHelper.h"

#include <vector>

namespace {
Workers *made = nullptr;
// How long the end waits for threads that are only finishing: a decode of an abandoned row stops
// at its next band, and one in a helper when the helper dies with its starter.
constexpr int finishing_ms = 100;
} // namespace

Workers::Workers()
    : m_parts(new Parts{MemoryBudget::from(MemoryBudget::readLimits()), {decodes_at_once(), 0}, {}, {}})
{
    m_parts->decodes.setBytes(m_parts->budget.decodeBytes());
    m_parts->loading.setMaxThreadCount(m_parts->decodes.atOnce() + 2);
    m_parts->gathering.setMaxThreadCount(1);
    if (!made)
        made = this;
}

Workers::~Workers()
{
    // Busy or idle, the program's helpers die with their starter: none goes on decoding for a
    // program that is gone.
    if (made == this) {
        made = nullptr;
        kill_helper_starter();
    }
    m_parts->loading.clear();
    m_parts->gathering.clear();
    if (m_parts->loading.waitForDone(finishing_ms) && m_parts->gathering.waitForDone(finishing_ms))
        return;
    static auto *heldInARead = new std::vector<Parts *>;
    heldInARead->push_back(m_parts.release());
}

Workers &Workers::program()
{
    if (!made)
        qFatal("loading before the program's workers were made");
    return *made;
}

void Workers::setBudget(const MemoryBudget &budget)
{
    m_parts->budget = budget;
    m_parts->decodes.setBytes(budget.decodeBytes());
}
