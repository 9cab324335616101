#pragma once

#include <QString>

namespace vorn
{
// One chosen row of the size dialog.
struct SizeSelection
{
    QString size;
    int quantity = 1;

    bool operator==(const SizeSelection &) const = default;
};
} // namespace vorn
