#pragma once

#include <QList>
#include <QString>

// The Chrome found on this machine, as the start-up check and the browser session both see it.
namespace vorn
{
inline constexpr int MINIMUM_CHROME_MAJOR = 139;
inline constexpr const char *CHROME_DOWNLOAD_URL = "https://www.google.com/chrome/";

struct ChromeVersion
{
    QString path;         // the executable, which the browser session starts as well
    QString version_text; // as shown to the user, e.g. "Google Chrome 139.0.7258.128"
    QList<int> numbers;   // 139, 0, 7258, 128; never empty

    int major() const { return numbers.value(0); }
};
} // namespace vorn
