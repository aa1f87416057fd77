// Drives the X server's pointer through XTest for the whole-program benchmark, standing in for a
// mouse: relative moves paced on an absolute 1 ms grid, as a 1000 Hz mouse reports them.
//
//   xtest_pointer move X Y           put the pointer at (X, Y)
//   xtest_pointer push DX DY COUNT   COUNT relative moves of (DX, DY) at 1000 Hz
//   xtest_pointer circle SECONDS R   relative moves around a circle of radius R at 1000 Hz
//   xtest_pointer where              print the pointer's position

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string_view>

namespace {

constexpr long kPeriodNs = 1'000'000;
constexpr long kNsPerSecond = 1'000'000'000;

struct Pacer {
  timespec next{};
  Pacer() { clock_gettime(CLOCK_MONOTONIC, &next); }
  void wait() {
    next.tv_nsec += kPeriodNs;
    if (next.tv_nsec >= kNsPerSecond) {
      next.tv_nsec -= kNsPerSecond;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
};

void relative(xcb_connection_t* c, xcb_window_t root, int dx, int dy) {
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, root, static_cast<int16_t>(dx),
                      static_cast<int16_t>(dy), 0);
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    std::fputs("xtest_pointer: no X server\n", stderr);
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::string_view mode = argv[1];
  if (mode == "move" && argc == 4) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<int16_t>(std::atoi(argv[2])),
                        static_cast<int16_t>(std::atoi(argv[3])), 0);
  } else if (mode == "push" && argc == 5) {
    const int dx = std::atoi(argv[2]);
    const int dy = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    Pacer pacer;
    for (int i = 0; i < count; ++i) {
      relative(c, root, dx, dy);
      pacer.wait();
    }
  } else if (mode == "circle" && argc == 4) {
    // One turn a second; each move is the rounded step between successive points, so the pointer
    // comes back to where it started after every turn.
    const long count = std::lround(std::atof(argv[2]) * 1000);
    const double radius = std::atof(argv[3]);
    long x = 0;
    long y = 0;
    Pacer pacer;
    for (long i = 1; i <= count; ++i) {
      const double angle = 2 * std::numbers::pi * static_cast<double>(i % 1000) / 1000.0;
      const long nx = std::lround(radius * std::cos(angle) - radius);
      const long ny = std::lround(radius * std::sin(angle));
      relative(c, root, static_cast<int>(nx - x), static_cast<int>(ny - y));
      x = nx;
      y = ny;
      pacer.wait();
    }
  } else if (mode == "where") {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (reply == nullptr)
      return 1;
    std::printf("%d %d\n", reply->root_x, reply->root_y);
    std::free(reply);
  } else {
    return 2;
  }
  xcb_flush(c);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return 0;
}
