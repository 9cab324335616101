#include "bootstrap/chrome_check.h"

#include "platform/app_paths.h"

#include <utility>

namespace vorn
{
bool ensure_minimum_chrome_version(const ChromeVersionDetector &detector, const UrlOpener &open_url, QWidget *parent,
                                   int minimum_major)
{
    return ensure_minimum_chrome_version(detector.detect(), open_url, parent, minimum_major);
}

bool ensure_minimum_chrome_version(QWidget *parent, int minimum_major, std::optional<ChromeVersion> *found)
{
    ChromeProbeSettings settings;
    if (PROBE_PAST_OLD_CHROME)
        settings.wanted_major = minimum_major;
    // Running Chrome to read its version costs most of a start; an unchanged Chrome is not asked again.
    settings.kept_versions_file = paths::CHROME_VERSION_FILE();
    const std::optional<ChromeVersion> detected = ChromeVersionDetector(std::move(settings)).detect();
    if (found != nullptr)
        *found = detected;
    return ensure_minimum_chrome_version(detected, open_in_default_browser, parent, minimum_major);
}
} // namespace vorn
