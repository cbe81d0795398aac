#pragma once
// The page's commands that move sequences between the library and files: seqExportAll writes
// every sequence into a bundle (.qseqs), seqExport one sequence with the sequences it starts or
// stops (.qseq), and seqImportAll adds the sequences of either file, or of a text the page sends.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kSeqExportCommands;
void HandleSeqExportCommand(std::string_view action, const nlohmann::json& message);
