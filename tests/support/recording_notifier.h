#pragma once

#include "platform/desktop_notifier.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace vorn::test
{
// Keeps what the seller would have seen, each notice as "title | body", in a list the test shares.
class RecordingNotifier final : public DesktopNotifier
{
public:
    explicit RecordingNotifier(std::shared_ptr<QStringList> notices) : m_notices(std::move(notices)) {}
    void notify(const QString &title, const QString &body) override
    {
        m_notices->append(title + QStringLiteral(" | ") + body);
    }

private:
    std::shared_ptr<QStringList> m_notices;
};
} // namespace vorn::test
