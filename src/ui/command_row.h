#pragma once
// A page command as a row of its family's table: the name the page sends and what it runs. The
// dispatcher joins every family's table and runs the row a name finds; nothing compares the name
// again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

// A command's statements, or a family's entry: the command name and the parsed message. Runs on
// the UI thread.
using CommandHandler = void (*)(std::string_view action, const nlohmann::json& message);

struct CommandRow {
  std::string_view name;
  CommandHandler run;
};

// Runs the row named action (exact match, case included); nothing for a name not in rows. A
// family's entry, for callers that hold a family rather than a row.
void RunCommandRow(std::span<const CommandRow> rows, std::string_view action, const nlohmann::json& message);

namespace command_rows_detail {

template <const auto& kTable, auto kRun, size_t... I>
constexpr std::array<CommandRow, sizeof...(I)> RowsOf(std::index_sequence<I...>) {
  return {CommandRow{kTable[I].action,
                     [](std::string_view, const nlohmann::json& message) { kRun(kTable[I], message); }}...};
}

}  // namespace command_rows_detail

// One row per entry of a table whose entries carry their own data (a field, a limit, a live
// copy) beside their `action`: each row runs kRun(entry, message).
template <const auto& kTable, auto kRun>
constexpr auto RowsOf() {
  return command_rows_detail::RowsOf<kTable, kRun>(std::make_index_sequence<std::size(kTable)>{});
}

// The rows of several tables, one after the other.
template <size_t... N>
constexpr auto JoinRows(const std::array<CommandRow, N>&... parts) {
  std::array<CommandRow, (N + ... + 0)> all{};
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
  return all;
}
