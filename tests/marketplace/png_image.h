#pragma once

#include <string>

namespace market
{
// A small PNG picture whose colours follow from `seed`, so each product has a picture of its own
// without any image files in the tree.
std::string product_picture_png(const std::string &seed);
} // namespace market
