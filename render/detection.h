// Printer and ribbon detection at the first page: what the ribbon file and the printer's replies
// say, and how that corrects the job's settings; the platform is reached through DetectionSources.
#pragma once

#include "rknt.h"

#include <optional>
#include <string>
#include <vector>

namespace rk::render {

inline constexpr size_t kModelTextChars = 31; // characters of model text kept
inline constexpr uint8_t kAck = 0x06;         // ends every reply of the printer

// What detection found out about the printer. Without a ribbon code no ribbon was found: the
// ribbon type is then "none" (15), which is not the ribbon that the printer's code 15 stands for.
struct PrinterFacts {
    std::optional<long> ribbon_code; // the printer's decimal ribbon number
    std::string model;               // model and version text, at most kModelTextChars
};

// The ribbon file's "Ribbon=" and "Model=" lines, wherever they lie in its bytes; what is not
// there keeps its default.
PrinterFacts read_ribbon_file(std::span<const uint8_t> bytes);

// The model text of a reply to "\033V\r": the reply without its ACK, or nothing without one.
std::optional<std::string> model_from_reply(std::span<const uint8_t> reply);
// The ribbon code of a reply to "\033!RIBBON\r": 0 when the reply does not end with ACK.
long ribbon_code_from_reply(std::span<const uint8_t> reply);

// The ribbon kind a ribbon code stands for (RibbonType::None for codes outside the table).
RibbonType ribbon_type_of_code(long code);
// The model code (PrivateSettings::modelCode) of a model text; 0 for none of the known models.
uint8_t model_code_of(std::string_view model);
bool two_sided_model(std::string_view model);
bool laminating_model(std::string_view model);
// Panels of a ribbon that one side prints, against which the side split is checked.
uint16_t panels_per_side(RibbonType ribbon);

// Corrects the job's settings to what the ribbon and printer found can do. False when the page
// fails: no ribbon while the printing mode prints (0 or 2).
bool correct_settings(PrivateSettings& settings, const PrinterFacts& facts);

// A printer connected through client-side rendering: the server and the identifier its name
// carries ("...|server\..." and "{identifier}").
struct ClientSideNames {
    std::u16string server; // text between the first "|" and the next "\"
    std::u16string id;     // text between "{" and "}"
};
std::optional<ClientSideNames> client_side_names(std::u16string_view printer_name);
// The machine key under HKEY_LOCAL_MACHINE whose "PrinterPath" value names the shared printer.
std::u16string client_side_key(const ClientSideNames& names);
// "\\host\share" from a "PrinterPath" value ("...\^\^\host^\share").
std::optional<std::u16string> client_side_printer(std::u16string_view printer_path);

// The two replies of one printer; nothing where the query failed.
struct PrinterReplies {
    std::optional<std::vector<uint8_t>> version; // reply to "\033V\r"
    std::optional<std::vector<uint8_t>> ribbon;  // reply to "\033!RIBBON\r"
};

// Where detection gets its answers from.
class DetectionSources {
public:
    // The whole ribbon file, or nothing when it is missing or cannot be read.
    virtual std::optional<std::vector<uint8_t>> ribbon_file() = 0;
    // The name of the device's printer, or nothing when the spooler does not give it.
    virtual std::optional<std::u16string> printer_name() = 0;
    // Opens the printer of that name, asks it both queries and closes it again; nothing when it
    // cannot be opened.
    virtual std::optional<PrinterReplies> ask_printer(std::u16string_view name) = 0;
    // The "PrinterPath" value of the client-side-rendering key of those names, or nothing.
    virtual std::optional<std::u16string> client_side_printer_path(const ClientSideNames& names) = 0;

protected:
    ~DetectionSources() = default;
};

// What detection of the first page ends with.
struct Detection {
    bool page_goes_on = true; // false: no ribbon while the printing mode prints
    std::string model;        // the printer's model and version text as far as it was learnt, else empty
};

// Detection of the first page: the ribbon file, else the printer's replies (through the
// client-side-rendering path when the printer itself does not answer), then the corrections.
Detection detect_printer_and_ribbon(PrivateSettings& settings, DetectionSources& sources);

} // namespace rk::render
