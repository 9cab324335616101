#pragma once

#include <QString>

// Where this checkout's test data and this build's programs are. The folders are written into one
// generated source file only: every other object is the same in any clone, so the compiler cache
// serves a clone in another folder with the objects of this one.
namespace vorn::test
{
QString test_data_dir();
QString source_dir(); // src/ of this checkout
QString vorn_binary();
QString marketplace_binary();
QString fake_driver_binary();  // support/fake_driver, a stand-in for chromedriver
QString qt_korean_catalogue(); // Qt's Korean catalogue, as the installer ships it
} // namespace vorn::test
