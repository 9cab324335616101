/*
 * Gives the test programs their own data folder, credential store and Chrome launch options.
 */
#include "support/test_support.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QUuid>

namespace vorn::test
{
QString test_home() { return paths::home_folder(); }

void wipe_data_folder() { QDir(paths::APP_ROOT()).removeRecursively(); }

CredentialStore &own_system_credential_store()
{
    // Built on the first call and kept until the program ends, so one random service name serves
    // every call in this process and differs from that of a program running beside it.
    static const std::unique_ptr<CredentialStore> store =
        make_system_credential_store(QStringLiteral("VORN-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    return *store;
}

const std::vector<std::string> MACHINE_CHROME_ARGUMENTS = {
    "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"};

webdriver::ChromeLaunchOptions headless_launch_options()
{
    webdriver::ChromeLaunchOptions options;
    options.arguments = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"};
    // Appended last, so the four arguments above stay in front.
    options.arguments.insert(options.arguments.end(), MACHINE_CHROME_ARGUMENTS.begin(), MACHINE_CHROME_ARGUMENTS.end());
    options.chrome_binary = QStringLiteral("/usr/bin/chromium");
    options.chromedriver_path = QStringLiteral("/usr/bin/chromedriver");
    return options;
}
} // namespace vorn::test
