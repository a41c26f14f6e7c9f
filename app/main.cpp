// rkprint: the command-line front end of the card printer package.
#include "card_settings.h"
#include "render_job.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/windows.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string query_string(HKEY root, const char16_t* key, const char16_t* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "(missing)";
    WCHAR buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return "(missing)";
    return rk::platform::to_utf8(rk::platform::wide_view(buffer));
}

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

int main(int argc, char** argv)
{
    CLI::App app{"rkprint: print plastic cards with the card printer package"};
    app.require_subcommand(1);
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

    CLI11_PARSE(app, argc, argv);
    if (!root.empty())
        rk::platform::set_system_root(root);

    if (app.got_subcommand("info"))
        return show_info();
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
