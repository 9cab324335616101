#pragma once

#include <QString>

namespace vorn
{
// The one size of a product that offers no sizes to choose from.
inline constexpr char FREE_SIZE[] = "FREE";

// One chosen row of the size dialog.
struct SizeSelection
{
    QString size;
    int quantity = 1;

    bool operator==(const SizeSelection &) const = default;
};
} // namespace vorn
