#include "ui/qt_main_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "tests/support/executor_contract.h"

namespace korvane {
namespace {

using executor_contract::kPatience;

// Qt's loop on the test's thread; an application object is made when the test has none.
struct QtMainHarness {
  int argc = 1;
  char name[8] = "korvane";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app = QCoreApplication::instance() == nullptr
                                              ? std::make_unique<QCoreApplication>(argc, argv)
                                              : nullptr;
  QtMainExecutor executor_{"org.korvane.Korvane"};

  Executor& executor() { return executor_; }
  static void runUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration patience = kPatience) {
    // Other threads finish without telling Qt: look again every millisecond.
    QTimer poll;
    poll.start(1);
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  void stop() { executor_.stop(); }
  [[nodiscard]] bool stopped() const { return executor_.stopped(); }
};

}  // namespace

namespace executor_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ExecutorContractTest, QtMainHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainExecutorContractTest, QtMainHarness);
}  // namespace executor_contract

}  // namespace korvane
