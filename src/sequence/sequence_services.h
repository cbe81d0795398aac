#pragma once
// What the sequence engine needs of the layers above it (the page) and of the
// part of the program it does not hold (the input recorder). The application's start-up fills
// them once; an unset member is a service that is absent: a call does nothing and reads as false,
// 0 or empty. Tests leave them unset or set stand-ins.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/sequence_store.h"
#include "platform/desktop.h"

struct SequenceServices {
  // The page: posts one JSON text (WebView2Bridge::PostJson). Any thread.
  std::function<void(const std::string& json)> post_json;
  // The page: a state message now, not forced (StateMessage::Send(false)). UI thread.
  std::function<void()> send_state;

  // The input recorder. record_active unset means there is none: the record hotkey does nothing.
  struct RecordOptions {
    bool mouse_moves = false, clicks = true, keys = true, delays = true;
    int32_t min_delay_ms = 1;
  };
  std::function<bool()> record_active;
  std::function<void(const std::string& id, const RecordOptions& options)> record_start;
  std::function<std::vector<SeqAction>()> record_stop;
  std::function<std::string()> record_seq_id;
};

// Never destroyed: run threads may still post while the process exits.
inline SequenceServices& g_sequence_services = *new SequenceServices;
