#include "support/offline_controller.h"

#include <stdexcept>

namespace vorn::test
{
OfflinePlugins::OfflinePlugins()
    : browser(*config.cfg,
              [](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<webdriver::Session> {
                  throw std::runtime_error("no browser here");
              }),
      plugins(browser, *config.cfg)
{
    plugins.load_plugins();
}

OfflineController::OfflineController() : controller(std::make_unique<MainController>(plugins))
{
    plugins.set_queue(&controller->get_queue_manager());
}

OfflineController::~OfflineController() { plugins.set_queue(nullptr); }
} // namespace vorn::test
