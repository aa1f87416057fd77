/*
 * Runs the loop's context on the calling thread, until stopped or for a bounded time, and records
 * the constructing thread as the loop's.
 */
#include "runtime/asio_main_executor.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "runtime/asio_loop.h"

namespace korvane {

AsioMainExecutor::AsioMainExecutor(std::string label) : AsioLoopExecutor(std::move(label)) {
  setLoopThread(std::this_thread::get_id());
}

AsioMainExecutor::~AsioMainExecutor() {
  stop();
}

void AsioMainExecutor::run() {
  if (!loop()->stopped())
    loop()->context().run();
}

void AsioMainExecutor::runFor(double seconds) {
  // Written as a negation so that NaN returns here too.
  if (loop()->stopped() || !(seconds > 0))
    return;
  // The cap keeps the tick count in range: 1e9 s is 1e18 ns, and a signed 64-bit count holds about
  // 9.2e18.
  loop()->context().run_for(std::chrono::ceil<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9))));
}

void AsioMainExecutor::stop() {
  loop()->stop();
}

}  // namespace korvane
