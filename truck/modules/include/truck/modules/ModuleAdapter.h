// The pieces the module dialogs share on the USB adapter link: attaching
// the adapter link at dialog start, one wake-up try of the adapter, and the
// shared progress window held open for a scope.
#pragma once

#include <string>

enum class AdapterStart { Ready, NoPort, Failed };
// Creates the vehicle-manager link's adapter link when it has none (no
// chosen port: NoPort) and sets the port to 115200 baud (a link failure:
// Failed).
AdapterStart StartUsbAdapter();

// One wake-up try: 19200 baud, the six wake-up bytes, 200 ms, 115200 baud.
// False when the bytes could not be written.
bool SendWakeUp();

// The shared progress window, open while the object lives.
class LinkProgressScope {
 public:
  LinkProgressScope(const std::string& caption, const std::string& status);
  ~LinkProgressScope();
  LinkProgressScope(const LinkProgressScope&) = delete;
  LinkProgressScope& operator=(const LinkProgressScope&) = delete;
};
