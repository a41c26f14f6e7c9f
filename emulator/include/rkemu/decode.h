// Turning what the printer printed into pictures and a record: a preview of each card side as it
// looks (dye panels composed into colour, resin black on top, overlay and hologram shaded), one
// picture per printed panel, and a JSON record of every card. Decoding a command stream file
// runs it through a printer with endless supplies, without any transport.
#pragma once

#include "rkemu/card_record.h"
#include "rkemu/png_writer.h"
#include "rkemu/printer_model.h"
#include "rkemu/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>

namespace rk::emu {

// A printer that never runs out and can print both sides.
PrinterConfig decoding_config();

JobRecord decode_stream(std::span<const std::uint8_t> bytes, const PrinterConfig& config = decoding_config());
Result<JobRecord> decode_file(const std::filesystem::path& path, const PrinterConfig& config = decoding_config());

RgbImage render_side(const SideRecord& side);
RgbImage render_panel(const PrintedPanel& panel);

// File names of a card's pictures, relative to the output folder.
std::string side_file_name(int card, Side side);
std::vector<std::string> panel_file_names(int card, Side side, const SideRecord& record);

nlohmann::json card_to_json(const CardRecord& card);
nlohmann::json job_to_json(const JobRecord& job);

// Writes card<N>-front.png, card<N>-back.png (when the back was printed) and one picture per
// panel (card<N>-front-Y.png ...) into dir.
Outcome write_card_pictures(const CardRecord& card, const std::filesystem::path& dir);
// The pictures of every card and cards.json.
Outcome write_decoded(const JobRecord& job, const std::filesystem::path& dir);
Outcome write_json(const JobRecord& job, const std::filesystem::path& file);

} // namespace rk::emu
