#include "support/offline_controller.h"

#include "app/macro/macro_plugin.h"

#include <stdexcept>

namespace vorn::test
{
OfflinePlugins::OfflinePlugins(BrowserSessionFactory start)
    : browser(
          *config.cfg,
          start ? std::move(start)
                : [](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<webdriver::Session> {
              throw std::runtime_error("no browser here");
          }),
      plugins(browser, *config.cfg)
{
    plugins.load_plugins();
}

OfflineController::OfflineController(BrowserSessionFactory start)
    : OfflinePlugins(std::move(start)), controller(std::make_unique<MainController>(plugins))
{
    plugins.set_queue(&controller->get_queue_manager());
}

// In start-up's order: the plugins' work ends before the controller, and the queue with it, goes.
OfflineController::~OfflineController()
{
    plugins.require_plugin<MacroPlugin>(QStringLiteral("macro")).stop_and_wait_for_end();
    plugins.set_queue(nullptr);
}
} // namespace vorn::test
