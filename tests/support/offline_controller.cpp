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
      plugins(browser, *config.cfg, queue)
{}

OfflineController::OfflineController(BrowserSessionFactory start)
    : OfflinePlugins(std::move(start)), controller(std::make_unique<MainController>(plugins))
{}

// In start-up's order: the macro's work ends before the controller and the plugins go, and they before the queue.
OfflineController::~OfflineController() { plugins.macro().stop_and_wait_for_end(); }
} // namespace vorn::test
