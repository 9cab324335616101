#pragma once

#include <QString>

// Helpers shared by the test executables.
namespace vorn::test
{
// The home folder this test runs in (set per test by CTest), so the data folder tree is its own.
QString test_home();

// Removes the data folder tree of the test home, for tests that start from nothing.
void wipe_data_folder();
} // namespace vorn::test
