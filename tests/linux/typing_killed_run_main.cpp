// A run of the program that binds characters the keyboard lacks for typing and is then killed,
// leaving the bindings in the X server.
#include <csignal>
#include <string>

#include "platform/input.h"

int main() {
  const std::u16string text = u"\u00E9\u20AC\u2713";  // é€✓
  platform::PrepareTyping(text.data(), text.size());
  raise(SIGKILL);
  return 1;
}
