#pragma once

#include <QRandomGenerator>
#include <QtGlobal>

// The seed of a fault test's generator: VORN_FAULT_SEED when set, so that a failure can be run again,
// otherwise a fresh one. Printed either way.
namespace vorn::test
{
inline quint32 fault_seed()
{
    bool given = false;
    quint32 seed = qgetenv("VORN_FAULT_SEED").toUInt(&given);
    if (!given)
        seed = QRandomGenerator::system()->generate();
    qInfo("seed %u (set VORN_FAULT_SEED=%u to repeat)", seed, seed);
    return seed;
}
} // namespace vorn::test
