#include "support/offline_controller.h"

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

OfflineController::~OfflineController() { plugins.set_queue(nullptr); }
} // namespace vorn::test
