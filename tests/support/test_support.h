#pragma once

#include "browser/chromedriver_service.h"
#include "platform/credential_store.h"

#include <QString>

#include <string>
#include <vector>

// Helpers shared by the test executables.
namespace vorn::test
{
// The home folder this test runs in (set per test by CTest), so the data folder tree is its own.
QString test_home();

// Removes the data folder tree of the test home, for tests that start from nothing.
void wipe_data_folder();

// The system's credential store (the keyring of the tests' D-Bus session), under a service name of this
// test program's own: test programs that run side by side never read or clear each other's entry.
CredentialStore &own_system_credential_store();

// The tests run as root on a machine without a network: these keep Chrome from reaching out. They
// come after the program's own arguments.
extern const std::vector<std::string> MACHINE_CHROME_ARGUMENTS;

// Headless Debian Chromium through its chromedriver, for tests that launch Chrome themselves.
webdriver::ChromeLaunchOptions headless_launch_options();

// Bounds that catch a hang widen by this much in the sanitizer build: unoptimised and instrumented, it
// parses and writes JSON of megabytes some sixty times slower than the normal build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int HANG_BOUND_SCALE = 20;
#else
inline constexpr int HANG_BOUND_SCALE = 1;
#endif
} // namespace vorn::test
