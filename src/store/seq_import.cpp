#include "store/seq_import.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/activity_log.h"
#include "model/seq_undo_history.h"
#include "model/sequence_store.h"
#include "model/toast_queue.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"

namespace {

std::vector<const nlohmann::json*> Candidates(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> out;
  if (value.is_array()) {
    for (const nlohmann::json& e : value) out.push_back(&e);
  } else if (value.is_object()) {
    const auto it = value.find("sequences");
    if (it != value.end() && it->is_array()) {
      for (const nlohmann::json& e : *it) out.push_back(&e);
    } else {
      out.push_back(&value);
    }
  } else {
    throw std::runtime_error("not a valid sequence file");
  }
  return out;
}

// Points run-sequence and stop-sequence steps that name a sequence of the same file at its new id.
void Repoint(Sequence& s, const std::map<std::string, std::string>& ids,
             const std::map<std::string, std::string>& names) {
  for (SeqAction& a : s.actions) {
    if (a.type != SeqActionType::RunSequence && a.type != SeqActionType::StopSequence) continue;
    if (a.play_seq_id.empty()) continue;
    const auto id = ids.find(a.play_seq_id);
    if (id == ids.end()) continue;
    a.play_seq_id = id->second;
    if (const auto name = names.find(id->second); name != names.end()) a.play_seq_name = name->second;
  }
}

void WarnSharedHotkeys() {
  const std::vector<SeqSummary> all = g_seq_library.Summaries();
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].enabled || all[i].trigger_key == 0) continue;
    for (size_t j = i + 1; j < all.size(); ++j) {
      if (all[j].enabled && all[j].trigger_key == all[i].trigger_key &&
          all[j].trigger_modifier == all[i].trigger_modifier) {
        ToastQueue::Warning(
            "Some sequences share the same hotkey. Check Sequences for duplicates so they don't "
            "all start together.");
        return;
      }
    }
  }
}

void Import(const nlohmann::json& value) {
  std::vector<Sequence> list;
  for (const nlohmann::json* c : Candidates(value)) {
    if (c->is_object()) list.push_back(Sequence::FromJson(*c));
  }
  if (list.empty()) throw std::runtime_error("no sequences found in file");

  g_seq_undo_history.Push(g_seq_library.ToJson());
  std::map<std::string, std::string> ids;    // id as read -> new id
  std::map<std::string, std::string> names;  // new id -> name as read
  for (Sequence& s : list) {
    const std::string old_id = s.id;
    const std::string fresh = g_seq_library.Create();
    if (!old_id.empty()) ids[old_id] = fresh;
    s.id = fresh;
    names[fresh] = s.name;
  }
  for (Sequence& s : list) {
    Repoint(s, ids, names);
    if (g_seq_library.FindById(s.id)) g_seq_library.ReplaceById(s);
  }
  SyncSequencesToProfile();
  WarnSharedHotkeys();

  int32_t skipped = 0;
  for (const Sequence& s : list) skipped += s.skipped_steps;
  if (skipped > 0) {
    LogError("Import: " + std::to_string(skipped) + " step(s) had an unrecognized type and were skipped");
    ToastQueue::Warning(std::to_string(skipped) + " step(s) had an unrecognized type and were skipped during import.");
  }
  const std::string done = "Imported " + std::to_string(list.size()) + " sequence(s)";
  g_activity_log.Add(LogLevel::Config, done);
  ToastQueue::Success(done);
}

}  // namespace

void ImportSequences(const nlohmann::json& value) {
  try {
    Import(value);
  } catch (const std::exception& e) {
    ReportImportFailure(e.what());
  }
  NotifyConfigChanged();
}

void ReportImportFailure(const std::string& what) {
  LogError("Failed to import sequences: " + what);
  ToastQueue::Error("Import failed: " + what);
}
