// rkprint: the command-line front end of the card printer package.
#include "card_settings.h"
#include "demo.h"
#include "install.h"
#include "printing.h"
#include "render_job.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>
#include <rkplatform/winspool.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns one string value of a registry key as UTF-8. It returns "(missing)" when the key cannot
// be opened, the query fails (for example when the value is absent or does not fit the buffer), or
// the value is not REG_SZ.
std::string query_string(HKEY root, const char16_t* key, const char16_t* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "(missing)";
    WCHAR buffer[256] = {};
    // The buffer starts zeroed and one character is held back from the byte size, so a value
    // stored without its terminating NUL still ends in one for wide_view.
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "(missing)";
    return rk::platform::to_utf8(rk::platform::wide_view(buffer));
}

// Prints the system root, the reported version, the registry CurrentVersion text and the files in
// the driver's "3" folder. It returns 0 even when some of these are missing.
int show_info()
{
    namespace fs = std::filesystem;
    using namespace rk::platform;
    std::printf("system root:      %s\n", system_root().c_str());
    OsVersion v = reported_os_version();
    std::printf("reported version: %u.%u.%u\n", v.major, v.minor, v.build);
    std::printf("CurrentVersion:   %s\n",
                query_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion")
                    .c_str());
    std::printf("driver directory: %s\n", to_utf8(driver_directory() + u"\\3").c_str());
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code overload, a missing folder ends the loop without throwing, and "none" is
    // then printed.
    for (const auto& entry : fs::directory_iterator(map_path(driver_directory() + u"\\3"), ec))
        files.push_back(entry.path().filename().string());
    if (files.empty())
        std::printf("installed files:  none\n");
    for (const auto& file : files)
        std::printf("installed file:   %s\n", file.c_str());
    return 0;
}

// Options shared by the commands that make a job.
void add_job_options(CLI::App* command, rk::app::JobOptions& job, std::string& orientation)
{
    // Registers the same job options on both render and print. Orientation is bound as a string,
    // and main turns it into job.portrait after parsing.
    command->add_option("--ribbon", job.ribbon, "ribbon: " + rk::app::ribbon_names());
    command->add_flag("--both-sides", job.both_sides, "print front and back");
    command->add_option("--split", job.split, "panel split of a two-sided card (index of the ribbon's list)");
    command->add_option("--copies", job.copies, "copies, 1 to 999")->default_val(1);
    command->add_option("--orientation", orientation, "portrait or landscape")
        ->check(CLI::IsMember({"portrait", "landscape"}, CLI::ignore_case))
        ->default_val("landscape");
    command->add_option("--rotate", job.rotate, "rotate 180 degrees: 0 none, 1 front, 2 back, 3 both");
    command->add_option("--black-panel", job.black_panel,
                        "black panel: 0 do not use, 1 always, 2 text only, 3 except in colour pictures");
    command->add_option("--mono", job.mono, "monochrome conversion: diffusion, halftone or barcode");
}

} // namespace

// Declares every subcommand and its bound variables first, parses once, then runs one subcommand;
// require_subcommand(1) makes parsing fail otherwise. Exit codes are 0 on success and 1 on a
// reported failure or a job that did not print. 2 is returned only if none of the checks below
// matches, and they cover all six subcommands declared here.
int main(int argc, char** argv)
{
    CLI::App app{"rkprint: print plastic cards with the card printer package"};
    app.require_subcommand(1);
    // Applied after parsing and before any subcommand runs, so every command works under the
    // chosen root.
    std::string root;
    app.add_option("--root", root, "folder that stands for the machine (default: $RK_ROOT)");

    app.add_subcommand("info", "show the system root, the version it reports and what is installed");

    rk::app::JobOptions render_job;
    std::string render_orientation = "landscape";
    std::vector<std::string> render_cards;
    std::string render_output;
    CLI::App* render = app.add_subcommand("render", "write the card command stream the printer would get");
    render->add_option("CARD", render_cards, "a JSON card description, or one PNG image per side")->required();
    render->add_option("-o,--output", render_output, "the job file to write")->required();
    add_job_options(render, render_job, render_orientation);

    rk::app::InstallOptions install;
    // The command line works in UTF-8 strings. The UTF-16 defaults from InstallOptions are
    // converted here to serve as option defaults, and converted back only when install runs.
    std::string install_printer = rk::platform::to_utf8(install.printer);
    std::string install_port = rk::platform::to_utf8(install.port);
    CLI::App* install_command = app.add_subcommand("install", "install the package and a printer on a USB port");
    install_command->add_option("-p,--printer", install_printer, "printer name")->default_val(install_printer);
    install_command->add_option("--port", install_port, "USB port (USB001 ...)")->default_val(install_port);
    install_command->add_option("--device", install.device,
                                "what is behind the port: /dev/usb/lpN or emulator:SOCKET (see rkemu usb)");

    rk::app::JobOptions print_job;
    std::string print_orientation = "landscape";
    std::vector<std::string> print_cards_given;
    // Copied before parsing, so print and status default to the built-in install name, not to a
    // --printer given to install.
    std::string print_printer = install_printer;
    CLI::App* print = app.add_subcommand("print", "print cards on an installed printer, with progress");
    print->add_option("-p,--printer", print_printer, "printer name")->default_val(print_printer);
    print->add_option("CARD", print_cards_given, "a JSON card description, or one PNG image per side")->required();
    add_job_options(print, print_job, print_orientation);
    bool print_measure = false;
    print->add_flag("--measure", print_measure,
                    "at the end, say the CPU time of the run beside the waits the printer exchange asked for");

    std::string status_printer = install_printer;
    CLI::App* status = app.add_subcommand("status", "ask the printer for its model, ribbon and encoder");
    status->add_option("-p,--printer", status_printer, "printer name")->default_val(status_printer);

    std::string demo_output = "rkprint-demo";
    CLI::App* demo = app.add_subcommand(
        "demo", "install into a temporary root, print the sample card on an emulated printer, write its pictures");
    demo->add_option("-o,--output", demo_output, "folder for the pictures")->default_val(demo_output);

    // On help or a parse error, CLI11_PARSE returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    if (!root.empty())
        rk::platform::set_system_root(root);

    if (app.got_subcommand("info"))
        return show_info();
    if (app.got_subcommand("install")) {
        // Only the printer and port need copying back; device was bound straight to the options.
        install.printer = rk::platform::to_utf16(install_printer);
        install.port = rk::platform::to_utf16(install_port);
        auto done = rk::app::install_package(install);
        if (!done) {
            std::fprintf(stderr, "rkprint install: %s\n", done.error().c_str());
            return 1;
        }
        std::fputs(done->c_str(), stdout);
        return 0;
    }
    if (app.got_subcommand("print")) {
        // Any value other than exactly "portrait" gives landscape.
        print_job.portrait = print_orientation == "portrait";
        std::vector<std::filesystem::path> cards(print_cards_given.begin(), print_cards_given.end());
        auto done = rk::app::print_cards(rk::platform::to_utf16(print_printer), cards, print_job, stdout);
        // The spooler is stopped before the result is reported, whether or not printing succeeded.
        rk::platform::stop_spooler();
        if (!done) {
            std::fprintf(stderr, "rkprint print: %s\n", done.error().c_str());
            return 1;
        }
        std::printf("job %u %s\n", done->job_id, done->outcome.c_str());
        if (print_measure) {
            // For example, 50 ms of CPU against 2000 ms of recorded waits prints 2.500 %. With no
            // recorded waits the share prints as 0, so there is no division by zero.
            double cpu = rk::app::process_cpu_ms();
            unsigned long long waited = rk::app::recorded_wait_ms();
            std::printf("CPU time of this run: %.1f ms; waits the printer exchange asked for: %llu ms "
                        "(CPU %.3f %% of them)\n",
                        cpu, waited, waited > 0 ? 100.0 * cpu / static_cast<double>(waited) : 0.0);
        }
        // A job that finished without the printed status, for example one that was deleted, still
        // exits with 1.
        return done->printed ? 0 : 1;
    }
    if (app.got_subcommand("status")) {
        auto state = rk::app::printer_state(rk::platform::to_utf16(status_printer));
        rk::platform::stop_spooler();
        if (!state) {
            std::fprintf(stderr, "rkprint status: %s\n", state.error().c_str());
            return 1;
        }
        std::printf("model:     %s\nribbon:    %s\nremaining: %s\nencoder:   %s\n", state->model.c_str(),
                    state->ribbon.c_str(), state->remaining.c_str(), state->encoder.c_str());
        return 0;
    }
    if (app.got_subcommand("demo")) {
        // run_demo and render_to_file report failure as a non-empty text instead of a Result.
        std::string error = rk::app::run_demo(demo_output);
        if (!error.empty()) {
            std::fprintf(stderr, "rkprint demo: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (app.got_subcommand("render")) {
        render_job.portrait = render_orientation == "portrait";
        std::vector<std::filesystem::path> cards(render_cards.begin(), render_cards.end());
        std::string error = rk::app::render_to_file(cards, render_job, render_output);
        if (!error.empty()) {
            std::fprintf(stderr, "rkprint render: %s\n", error.c_str());
            return 1;
        }
        std::printf("wrote %s\n", render_output.c_str());
        return 0;
    }
    return 2;
}
