// See demo.h.
#include "demo.h"

#include "emulated_port.h"
#include "install.h"
#include "printing.h"

#include <rkemu/decode.h>
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winspool.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace rk::app {

fs::path sample_folder()
{
    // A non-empty RKPRINT_SAMPLES overrides the built-in folder; an empty value counts as unset.
    if (const char* env = std::getenv("RKPRINT_SAMPLES"); env != nullptr && *env != '\0')
        return env;
    return RKPRINT_SAMPLE_DIR;
}

namespace {

// A fresh temporary root that is removed again at the end.
class TemporaryRoot {
public:
    TemporaryRoot()
    {
        std::string pattern = (fs::temp_directory_path() / "rkprint-demo-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX and creates the folder. On failure path_ stays
        // empty, which run_demo checks.
        if (char* made = mkdtemp(pattern.data()); made != nullptr)
            path_ = made;
    }
    ~TemporaryRoot()
    {
        // The error_code overload keeps the destructor from throwing if the removal fails.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

std::string run_demo(const fs::path& output)
{
    TemporaryRoot root;
    if (root.path().empty())
        return "cannot make a temporary folder";
    // The root is set before attaching and installing, so the package is installed under the
    // temporary folder.
    rk::platform::set_system_root(root.path());
    std::printf("system root: %s (temporary)\n", root.path().c_str());

    const std::u16string port = u"USB001";
    auto printer = attach_emulated_printer(port, rk::emu::config_for(rk::emu::ModelFamily::M820));
    if (!printer)
        return "cannot attach the emulated printer";
    std::printf("emulated printer on %s\n", rk::platform::to_utf8(port).c_str());

    InstallOptions install;
    install.port = port;
    auto installed = install_package(install);
    if (!installed) {
        // On an install failure the port is emptied before returning.
        detach_emulated_printer(port);
        return installed.error();
    }
    std::fputs(installed->c_str(), stdout);

    if (auto state = printer_state(install.printer))
        std::printf("printer: %s, ribbon %s, %s left\n", state->model.c_str(), state->ribbon.c_str(),
                    state->remaining.c_str());

    fs::path card = sample_folder() / "sample_card.json";
    std::printf("printing %s\n", card.c_str());
    JobOptions options;
    rk::platform::clear_recorded_waits();
    // Only the time spent in print_cards is measured, with recorded waits cleared just before it.
    double before = process_cpu_ms();
    auto printed = print_cards(install.printer, {card}, options, stdout);
    // The emulated printer runs in this process, so its share is in the figure too.
    std::printf("CPU time of the job: %.0f ms; waits the printer exchange asked for: %llu ms\n",
                process_cpu_ms() - before, recorded_wait_ms());
    // The printed cards are copied out before the spooler stops and the printer is detached.
    std::vector<rk::emu::CardRecord> cards = printer->cards();
    // Ports close before the printer behind them goes away.
    rk::platform::stop_spooler();
    detach_emulated_printer(port);
    if (!printed)
        return printed.error();
    if (cards.empty())
        return "the printer printed no card (job " + printed->outcome + ")";

    std::error_code ec;
    fs::create_directories(output, ec);
    // Pictures are written only after the printer is detached, and the first failed write ends the
    // demo.
    for (const auto& c : cards)
        if (auto written = rk::emu::write_card_pictures(c, output); !written)
            return written.error().message;
    std::printf("printed %zu card(s); pictures of what the printer printed are in %s\n", cards.size(),
                fs::absolute(output).c_str());
    // cards[0] exists because an empty list returned above.
    std::printf("  %s\n", (fs::absolute(output) / rk::emu::side_file_name(cards[0].number, rk::emu::Side::Front)).c_str());
    return {};
}

} // namespace rk::app
