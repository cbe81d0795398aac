#pragma once
// The page's picks and captures: a colour or position by the next click, a screen rectangle by
// dragging over an overlay, a rectangle of the screen as an image template, and an image step's
// stored template.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kPickCaptureCommands;
void HandlePickCaptureCommand(std::string_view action, const nlohmann::json& message);
