#include "platform/spare_key_codes.h"

#include <algorithm>
#include <set>

namespace platform {
namespace {

bool Contains(const std::vector<uint32_t>& characters, uint32_t character) {
  return std::find(characters.begin(), characters.end(), character) != characters.end();
}

}  // namespace

SpareChoice ChooseSpareCodes(const std::vector<uint32_t>& missing, const std::vector<unsigned>& empty,
                             const std::vector<SpareCode>& bound, const std::vector<uint32_t>& wanted, int64_t now) {
  std::vector<const SpareCode*> reusable;
  for (const SpareCode& code : bound) {
    if (!code.taken && !Contains(wanted, code.character)) reusable.push_back(&code);
  }
  std::stable_sort(reusable.begin(), reusable.end(),
                   [](const SpareCode* a, const SpareCode* b) { return a->used < b->used; });
  SpareChoice choice;
  choice.not_before = now;
  size_t next_empty = 0, next_reused = 0;
  for (const uint32_t character : missing) {
    if (next_empty < empty.size()) {
      choice.binds.push_back({empty[next_empty++], character, 0});
    } else if (next_reused < reusable.size()) {
      const SpareCode& reused = *reusable[next_reused++];
      choice.binds.push_back({reused.code, character, reused.character});
      choice.not_before = std::max(choice.not_before, reused.used + kSpareCodeSettleNs);
    } else {
      choice.left_out.push_back(character);
    }
  }
  return choice;
}

SpareKeyCodes::Typist SpareKeyCodes::NewTypist() {
  std::lock_guard lock(mutex_);
  return next_typist_++;
}

void SpareKeyCodes::Forget(Typist typist) {
  std::lock_guard lock(mutex_);
  holds_.erase(typist);
}

bool SpareKeyCodes::HeldByOthers(uint32_t character, Typist typist) const {
  return std::any_of(holds_.begin(), holds_.end(),
                     [&](const auto& hold) { return hold.first != typist && Contains(hold.second, character); });
}

// A call that types part of the typist's text keeps the whole text held; anything else is a new
// text, and the old one's characters are let go.
void SpareKeyCodes::Hold(Typist typist, const std::vector<uint32_t>& characters) {
  std::vector<uint32_t>& held = holds_[typist];
  const bool part = std::all_of(characters.begin(), characters.end(), [&](uint32_t c) { return Contains(held, c); });
  if (!part) held = characters;
}

// Another program may have changed the map: a code that no longer holds its character is not
// ours any more.
void SpareKeyCodes::DropChanged(Keyboard& keyboard) {
  std::erase_if(codes_, [&](const auto& entry) {
    return !entry.second.pending && !keyboard.Holds(entry.first, entry.second.character);
  });
}

std::vector<SpareCode> SpareKeyCodes::Snapshot(Typist typist) const {
  std::vector<SpareCode> bound;
  for (const auto& [code, entry] : codes_) {
    bound.push_back({code, entry.character, entry.used, entry.pending || HeldByOthers(entry.character, typist)});
  }
  return bound;
}

// Makes the choice's change. Its codes are reserved before the lock is let go for the settle:
// no other thread picks them, and a character whose code is being rebound is missing for every
// thread from now on.
bool SpareKeyCodes::BindLocked(std::unique_lock<std::mutex>& lock, Keyboard& keyboard, const SpareChoice& choice) {
  if (choice.binds.empty()) return false;
  for (const SpareChoice::Bind& bind : choice.binds) codes_[bind.code] = {bind.character, keyboard.Now(), true};
  if (choice.not_before > keyboard.Now()) {
    lock.unlock();
    keyboard.SleepUntil(choice.not_before);
    lock.lock();
  }
  // Another program may have taken a code meanwhile.
  std::vector<SpareChoice::Bind> binds;
  if (keyboard.Read()) {
    const std::vector<unsigned> empty_now = keyboard.EmptyCodes();
    const std::set<unsigned> empty(empty_now.begin(), empty_now.end());
    for (const SpareChoice::Bind& bind : choice.binds) {
      const bool as_chosen = bind.replaced ? keyboard.Holds(bind.code, bind.replaced) : empty.contains(bind.code);
      if (as_chosen) binds.push_back(bind);
    }
  }
  const bool written = !binds.empty() && keyboard.Write(binds);
  const int64_t now = keyboard.Now();
  for (const SpareChoice::Bind& bind : choice.binds) {
    const bool made = written && std::any_of(binds.begin(), binds.end(),
                                             [&](const SpareChoice::Bind& b) { return b.code == bind.code; });
    if (made) {
      codes_[bind.code] = {bind.character, now, false};
    } else {
      codes_.erase(bind.code);
    }
  }
  bound_.notify_all();
  return written;
}

// Sorts the characters: `missing` have no code, or only a spare one that has been given another
// character; `awaited` are being bound by another thread. True when a character's code here is
// not the one the caller's map gives it.
bool SpareKeyCodes::Classify(const std::vector<uint32_t>& characters,
                             const std::function<unsigned(uint32_t)>& code_on_map, std::vector<uint32_t>& missing,
                             std::vector<uint32_t>& awaited) const {
  missing.clear();
  awaited.clear();
  bool disagrees = false;
  for (const uint32_t character : characters) {
    if (Contains(missing, character) || Contains(awaited, character)) continue;
    const unsigned code = code_on_map(character);
    const auto bound = std::find_if(codes_.begin(), codes_.end(),
                                    [&](const auto& entry) { return entry.second.character == character; });
    if (bound != codes_.end()) {
      if (bound->second.pending) {
        awaited.push_back(character);
      } else if (bound->first != code) {
        disagrees = true;
      }
    } else if (code == 0 || codes_.contains(code)) {
      missing.push_back(character);
    }
  }
  return disagrees;
}

bool SpareKeyCodes::Ready(Keyboard& keyboard, Typist typist, const std::vector<uint32_t>& characters,
                          const std::function<unsigned(uint32_t)>& code_on_map) {
  std::unique_lock lock(mutex_);
  Hold(typist, characters);
  std::vector<uint32_t> missing, awaited;
  bool changed = false;
  // The map is read only when the caller's copy and the codes bound here disagree: the caller
  // read the map just before, or another program changed a code since it was bound.
  if (Classify(characters, code_on_map, missing, awaited) || !missing.empty()) {
    if (!keyboard.Read()) return false;
    DropChanged(keyboard);
    changed = Classify(characters, code_on_map, missing, awaited);
    std::erase_if(missing, [&](uint32_t c) { return !keyboard.Bindable(c); });
  }
  if (!missing.empty()) {
    std::vector<unsigned> empty;
    for (const unsigned code : keyboard.EmptyCodes()) {
      if (!codes_.contains(code)) empty.push_back(code);
    }
    const SpareChoice choice = ChooseSpareCodes(missing, empty, Snapshot(typist), characters, keyboard.Now());
    changed = BindLocked(lock, keyboard, choice) || changed;
  }
  if (!awaited.empty()) {
    bound_.wait(lock, [&] {
      return std::none_of(codes_.begin(), codes_.end(), [&](const auto& entry) {
        return entry.second.pending && Contains(awaited, entry.second.character);
      });
    });
    changed = true;
  }
  const int64_t now = keyboard.Now();
  for (auto& [code, entry] : codes_) {
    if (!entry.pending && Contains(characters, entry.character)) entry.used = now;
  }
  return changed;
}

void SpareKeyCodes::Release(Keyboard& keyboard) {
  std::unique_lock lock(mutex_);
  if (!keyboard.Read()) return;
  DropChanged(keyboard);
  std::vector<SpareChoice::Bind> ours;
  int64_t not_before = keyboard.Now();
  for (auto it = codes_.begin(); it != codes_.end();) {
    if (it->second.pending) {
      ++it;
      continue;
    }
    ours.push_back({it->first, 0, it->second.character});
    not_before = std::max(not_before, it->second.used + kSpareCodeSettleNs);
    it = codes_.erase(it);
  }
  if (not_before > keyboard.Now()) {
    lock.unlock();
    keyboard.SleepUntil(not_before);
    lock.lock();
  }
  if (!keyboard.Read()) return;
  std::vector<SpareChoice::Bind> binds;
  for (const SpareChoice::Bind& bind : ours) {
    if (keyboard.Holds(bind.code, bind.replaced)) binds.push_back(bind);
  }
  for (const unsigned code : keyboard.LeftBehind()) {
    const bool listed =
        std::any_of(binds.begin(), binds.end(), [&](const SpareChoice::Bind& b) { return b.code == code; });
    if (!listed && !codes_.contains(code)) binds.push_back({code, 0, 0});
  }
  if (!binds.empty()) keyboard.Write(binds);
}

size_t SpareKeyCodes::Bound() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(codes_.begin(), codes_.end(), [](const auto& e) { return !e.second.pending; }));
}

void SpareKeyCodes::Reset() {
  std::lock_guard lock(mutex_);
  codes_.clear();
  holds_.clear();
}

}  // namespace platform
