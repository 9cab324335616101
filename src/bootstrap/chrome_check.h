#pragma once

#include "browser/chrome_version.h"
#include "ui/chrome_update_dialog.h"

#include <optional>

// The start-up check for a recent enough Chrome: the probe from the browser layer, the warning from the
// window's.
namespace vorn
{
// ensure_minimum_chrome_version over what the detector finds.
bool ensure_minimum_chrome_version(const ChromeVersionDetector &detector, const UrlOpener &open_url,
                                   QWidget *parent = nullptr, int minimum_major = MINIMUM_CHROME_MAJOR);

// The same over this system's install locations, opening the page in the default browser. The Chrome
// found is handed back through `found`, so that the browser session starts that very binary.
bool ensure_minimum_chrome_version(QWidget *parent = nullptr, int minimum_major = MINIMUM_CHROME_MAJOR,
                                   std::optional<ChromeVersion> *found = nullptr);
} // namespace vorn
