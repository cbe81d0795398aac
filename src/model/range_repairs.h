#pragma once
// Which keys of a file held numbers out of their fields' ranges, so that the start can name them.
// A number out of range is never refused: the reader brings it to the nearest end of the range
// and notes the key here. Only a Collect that lives on the reading thread hears of it; reads
// without one (page commands, imports) note nothing.
#include <string>
#include <string_view>
#include <vector>

namespace RangeRepairs {

class Collect {
 public:
  // Collects the notes of this thread until destroyed; an inner Collect takes them while it lives.
  Collect();
  ~Collect();
  Collect(const Collect&) = delete;
  Collect& operator=(const Collect&) = delete;

  // Each key noted once, in the order first noted.
  const std::vector<std::string>& Keys() const { return keys_; }

  // One warning in the diagnostic log per key: "<file>: a number under \"<key>\" was out of its
  // field's range and was brought to the nearest end".
  void Report(std::string_view file) const;

 private:
  friend void Note(std::string_view key);
  std::vector<std::string> keys_;
  Collect* outer_;
};

// A number stored under the key (its name in the file, without the records around it) was out of
// its field's range and was brought into it.
void Note(std::string_view key);

}  // namespace RangeRepairs
