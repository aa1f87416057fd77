#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/capture_event.h"
#include "core/geometry.h"
#include "runtime/executor.h"

namespace korvane {

// Told what the compositor's input stream brings. Called on the main executor, never from inside
// a call into EiInput other than beginCapture (which hands over what came early).
class EiInputDelegate {
 public:
  virtual ~EiInputDelegate() = default;

  // One captured event, already in the form the X11 tap gives: Mac key codes and flags, button
  // numbers, locations in the desktop plane. Only between beginCapture and the end of the capture.
  virtual void eiDidReceive(const CaptureEvent& event) = 0;
  // The connection is gone (the compositor closed it, or a protocol error): exactly once per
  // successful connect, never after close(). When it ends during a capture, the releases of every
  // key and button still held come first through eiDidReceive and the capture is over.
  virtual void eiDidEnd(std::string why) = 0;
};

// The receiving end of the compositor's emulated input (libei) on the descriptor the portal's
// ConnectToEIS hands over. Lives on the main executor; every call is made there. Events flow from
// the compositor only while a capture is active; the receiver turns them into capture events and
// keeps track of what is held, since the compositor never sends the releases of keys held when a
// capture ends.
class EiInput {
 public:
  virtual ~EiInput() = default;

  // Starts talking to the compositor on `fd`, which this takes over (closed here even on failure).
  // False, with a reason in `why`, when the descriptor cannot be used; then no delegate call comes.
  // The connection is kept until close(), the destructor, or the compositor's end of it: closing it
  // while the portal session lives would end that session on KDE.
  [[nodiscard]] virtual bool connect(int fd, std::string& why) = 0;
  // The portal activated the capture with the pointer at `cursorPosition` (the Activated signal's,
  // in the desktop plane). Pointer locations are this point moved by the relative motion since.
  // Events that came after the compositor started emulating but before this call are delivered
  // now, before it returns.
  virtual void beginCapture(Point cursorPosition) = 0;
  // The capture is over (released, deactivated, disabled). Answers the key-up, flagsChanged and
  // button-up events for everything still held, the last pressed first, and forgets them;
  // nothing further is delivered until the next beginCapture. Empty when no capture was active.
  [[nodiscard]] virtual std::vector<CaptureEvent> endCapture() = 0;
  // Drops the connection and everything held, without calling the delegate.
  virtual void close() = 0;
};

// The libei receiver; absent when the program was built without libei.
[[nodiscard]] std::unique_ptr<EiInput> makeEiInput(Executor& main, EiInputDelegate& delegate);

}  // namespace korvane
