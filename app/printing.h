// Printing cards on an installed printer through the whole road (driver, spooler, language
// monitor, port), and asking the printer for its state.
#pragma once

#include "card_settings.h"
#include "result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace rk::app {

struct PrintReport {
    DWORD job_id = 0;
    bool printed = false;   // the job reached its end on the printer
    std::string outcome;    // for people: "printed", "deleted" ...
};

// Prints the cards and waits until the printer's queue is empty, showing progress on `progress`
// (null for none).
Result<PrintReport> print_cards(const std::u16string& printer, const std::vector<std::filesystem::path>& cards,
                                const JobOptions& options, FILE* progress);

struct PrinterState {
    std::string model;      // model and firmware text
    std::string ribbon;     // ribbon name from the printer's ribbon code
    std::string remaining;  // remaining ribbon count as the printer says it
    std::string encoder;    // magnetic encoder answer
};

// Asks the printer through the spooler's printer-data queries, as the driver does.
Result<PrinterState> printer_state(const std::u16string& printer);

// The CPU time (user and system) this process has used so far, in milliseconds.
double process_cpu_ms();
// The milliseconds of every wait the platform's time source has recorded since it was cleared.
unsigned long long recorded_wait_ms();

// One printer query: the ANSI command as the value name, the reply without its ACK.
Result<std::string> query_printer(const std::u16string& printer, const std::string& command);

} // namespace rk::app
