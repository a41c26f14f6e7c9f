// rkemu: runs an emulated card printer (on a USB socket or on network ports), says what it
// does, and writes every finished card as pictures and a record; or decodes a command stream file.
#include "rkemu/decode.h"
#include "rkemu/faults.h"
#include "rkemu/network_printer.h"
#include "rkemu/printer.h"
#include "rkemu/usb_socket.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

namespace {

using namespace rk::emu;

// Command-line values before they become a PrinterConfig; -1 in ribbon_remaining or cards stands
// for a supply that never runs out. The decode subcommand fills only model, firmware and out_dir.
struct PrinterOptions {
    std::string model = "820";
    std::string firmware = "V1.20.16";
    int ribbon = 2;
    int ribbon_remaining = 500;
    int cards = -1;
    bool no_encoder = false;
    bool one_sided = false;
    std::string serial = "RK0000001";
    std::string faults_file;
    std::vector<std::string> faults;
    std::string out_dir = "rkemu-cards";
    bool verbose = false;
};

// Registers the same printer options on a subcommand; usb and net each call it with their own
// PrinterOptions, so neither sees the other's values.
void add_printer_options(CLI::App& command, PrinterOptions& o)
{
    command.add_option("--model", o.model, "identification the version query starts with (820, 620 ...)");
    command.add_option("--firmware", o.firmware, "firmware version, V<major>.<minor>.<build>");
    command.add_option("--ribbon", o.ribbon, "ribbon code the ribbon query answers");
    command.add_option("--ribbon-remaining", o.ribbon_remaining, "prints left on the ribbon (-1: never runs out)");
    command.add_option("--cards", o.cards, "cards in the feeder (-1: never runs out)");
    command.add_flag("--no-encoder", o.no_encoder, "no magnetic encoder");
    command.add_flag("--one-sided", o.one_sided, "no card flipper (the 620 family has none)");
    command.add_option("--serial", o.serial, "serial number");
    command.add_option("--faults", o.faults_file, "fault script file");
    command.add_option("--fault", o.faults, "one fault directive, e.g. \"at 2s head-open for 5s\"");
    command.add_option("-o,--out", o.out_dir, "folder for the pictures and cards.json");
    command.add_flag("-v,--verbose", o.verbose, "print every command");
}

// Fields not set here (offsets, heat tables, life counter, feeder tracks) keep PrinterConfig's
// defaults.
PrinterConfig make_config(const PrinterOptions& o)
{
    PrinterConfig config;
    config.model = o.model;
    config.firmware = o.firmware;
    config.ribbon_code = o.ribbon;
    // -1 maps to nullopt, so `--ribbon-remaining -1` gives a ribbon that never runs out; 0 is kept
    // as an empty ribbon.
    config.ribbon_remaining = o.ribbon_remaining < 0 ? std::nullopt : std::optional<int>(o.ribbon_remaining);
    config.cards = o.cards < 0 ? std::nullopt : std::optional<int>(o.cards);
    config.encoder = !o.no_encoder;
    // The flipper goes off with --one-sided or when the model text contains "620" anywhere, so
    // "620" and "8620" both give a one-sided printer.
    config.flipper = !o.one_sided && o.model.find("620") == std::string::npos;
    config.serial = o.serial;
    return config;
}

// Keeps bytes 0x20 to 0x7E as they are and writes every other byte as two uppercase hex digits in
// angle brackets. For example, ESC (0x1B) becomes "<1B>" and CR "<0D>".
std::string printable(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(ch);
        } else {
            // Eight chars hold the four-character "<XX>" form and its terminating null.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", u);
            out += hex;
        }
    }
    return out;
}

// Builds one line per card: each printed side with its panels in recorded order, then each
// magnetic track's data made printable. It ends with "out by" for an ejected card or "ended by"
// for one left in the printer.
std::string card_summary(const CardRecord& card)
{
    std::ostringstream line;
    line << "card " << card.number << ":";
    for (Side side : {Side::Front, Side::Back}) {
        const SideRecord& record = card.side(side);
        if (!record.printed())
            continue;
        line << " " << side_name(side);
        for (const auto& p : record.panels)
            line << " " << panel_name(p.panel);
        line << ";";
    }
    for (const auto& [track, data] : card.tracks)
        line << " track " << track << " \"" << printable(data) << "\";";
    line << (card.ejected ? " out by " : " ended by ") << card.ended_by;
    return line.str();
}

// The file's text comes first, then each --fault directive, each ending in a newline, so all of
// them form one script. It is parsed even when both are empty. nullopt means an unreadable file or
// a script error, already reported on stderr.
std::optional<FaultScript> load_faults(const PrinterOptions& o)
{
    std::string text;
    if (!o.faults_file.empty()) {
        std::ifstream in(o.faults_file);
        if (!in) {
            std::cerr << "rkemu: cannot read " << o.faults_file << "\n";
            return std::nullopt;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        text += "\n";
    }
    for (const auto& line : o.faults)
        text += line + "\n";
    auto script = parse_fault_script(text);
    if (!script) {
        std::cerr << "rkemu: " << script.error().message << "\n";
        return std::nullopt;
    }
    return *script;
}

// Starts from decoding_config() rather than make_config, taking only model and firmware from the
// options. Returns 1 when decoding or writing fails.
int decode_command(const std::string& input, const PrinterOptions& o)
{
    PrinterConfig config = decoding_config();
    config.model = o.model;
    config.firmware = o.firmware;
    auto job = decode_file(input, config);
    if (!job) {
        std::cerr << "rkemu: " << job.error().message << "\n";
        return 1;
    }
    for (const auto& card : job->cards)
        std::cout << card_summary(card) << "\n";
    for (const auto& error : job->errors)
        std::cout << "error " << error.code << " " << usb_error_name(error.code) << " at " << error.offset << ": "
                  << printable(error.detail) << "\n";
    // Writing comes after the summaries, so the cards and errors are printed even when the output
    // folder cannot be written.
    if (auto written = write_decoded(*job, o.out_dir); !written) {
        std::cerr << "rkemu: " << written.error().message << "\n";
        return 1;
    }
    std::cout << job->cards.size() << " card(s) written to " << o.out_dir << "\n";
    return 0;
}

// Runs until SIGINT or SIGTERM, reporting and writing cards as they leave the printer.
int serve(Printer& printer, const PrinterOptions& o, sigset_t& signals)
{
    std::error_code ec;
    // The error_code overload does not throw, and a folder that already exists is not an error.
    std::filesystem::create_directories(o.out_dir, ec);
    if (ec) {
        std::cerr << "rkemu: cannot create " << o.out_dir << ": " << ec.message() << "\n";
        return 1;
    }
    // The listeners can run on threads other than this loop. Because of that, the finished and
    // lines queues are touched only under this mutex.
    std::mutex mutex;
    std::deque<CardRecord> finished;
    std::deque<std::string> lines;
    printer.set_card_listener([&](const CardRecord& card) {
        std::lock_guard lock(mutex);
        // The card is copied into the queue, so the pictures are written outside the listener and
        // outside the printer's call.
        finished.push_back(card);
    });
    printer.set_error_listener([&](const ErrorEvent& error) {
        std::lock_guard lock(mutex);
        lines.push_back("error " + std::to_string(error.code) + " " + std::string(usb_error_name(error.code)) +
                        ": " + printable(error.detail));
    });
    if (o.verbose)
        printer.set_command_listener([&](const ParsedCommand& command) {
            std::lock_guard lock(mutex);
            lines.push_back("@" + std::to_string(command.offset) + " ESC " + printable(command.text));
        });
    std::cout.flush();
    for (;;) {
        // sigtimedwait returns -1 when the 200 ms pass with no signal. The loop therefore drains
        // the queues about five times a second.
        timespec wait{0, 200'000'000};
        int signal = sigtimedwait(&signals, nullptr, &wait);
        std::deque<CardRecord> cards;
        std::deque<std::string> text;
        {
            std::lock_guard lock(mutex);
            // The queues are swapped out under the lock and printed after it is released, so slow
            // output or picture writing never holds up a listener.
            cards.swap(finished);
            text.swap(lines);
        }
        for (const auto& line : text)
            std::cout << line << "\n";
        for (const auto& card : cards) {
            std::cout << card_summary(card) << "\n";
            if (auto written = write_card_pictures(card, o.out_dir); !written)
                std::cerr << "rkemu: " << written.error().message << "\n";
        }
        // cards.json is rewritten from a fresh snapshot only in rounds where at least one card
        // left the printer.
        if (!cards.empty())
            if (auto written = write_json(printer.snapshot(), std::filesystem::path(o.out_dir) / "cards.json"); !written)
                std::cerr << "rkemu: " << written.error().message << "\n";
        std::cout.flush();
        // The loop breaks only after the round's queues are drained, so lines and cards collected
        // before the signal are still reported.
        if (signal > 0)
            break;
    }
    // A final cards.json is written on stop even when no card was ever finished.
    if (auto written = write_json(printer.snapshot(), std::filesystem::path(o.out_dir) / "cards.json"); !written)
        std::cerr << "rkemu: " << written.error().message << "\n";
    std::cout << "stopped\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Emulated card printer: decodes command streams, or runs a printer on a USB socket or the network"};
    // Exactly one of decode, usb or net must be given; CLI11_PARSE exits with its own message
    // otherwise.
    app.require_subcommand(1);

    PrinterOptions decode_options;
    std::string input;
    auto* decode = app.add_subcommand("decode", "decode a command stream file into pictures and cards.json");
    decode->add_option("input", input, "command stream file")->required();
    decode->add_option("-o,--out", decode_options.out_dir, "output folder")->required();
    decode->add_option("--model", decode_options.model, "identification of the printer");
    decode->add_option("--firmware", decode_options.firmware, "firmware version");

    PrinterOptions usb_options;
    std::string socket_path;
    auto* usb = app.add_subcommand("usb", "run a printer on a Unix-domain socket (USB exchange)");
    usb->add_option("--socket", socket_path, "socket path")->required();
    add_printer_options(*usb, usb_options);

    PrinterOptions net_options;
    NetworkOptions network;
    auto* net = app.add_subcommand("net", "run a printer on network ports (0 picks a free port)");
    net->add_option("--host", network.host, "IPv4 address to listen on");
    net->add_option("--data-port", network.data_port, "data port");
    net->add_option("--status-port", network.status_port, "status port");
    net->add_option("--snmp-port", network.snmp_port, "SNMP port (UDP)");
    net->add_option("--web-port", network.web_port, "web server port");
    net->add_option("--community", network.community, "SNMP community");
    net->add_option("--web-user", network.web_user, "web server administrator");
    net->add_option("--web-password", network.web_password, "web server administrator's password");
    add_printer_options(*net, net_options);

    CLI11_PARSE(app, argc, argv);

    // Decoding returns before signals are blocked and faults are loaded; it uses no threads and no
    // fault script.
    if (decode->parsed())
        return decode_command(input, decode_options);

    // Signals are taken by sigtimedwait in the main loop; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the servers create their threads, and new threads inherit it. SIGINT
    // and SIGTERM therefore stay pending for sigtimedwait in serve instead of ending the process
    // on whichever thread receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Only one of usb or net parsed here, so its options object is the one that was filled.
    const PrinterOptions& o = usb->parsed() ? usb_options : net_options;
    auto faults = load_faults(o);
    // A fault script problem exits with 2, while failures to start a server exit with 1.
    if (!faults)
        return 2;
    Printer printer(make_config(o));
    // Faults are applied before any transport is started, so no connection reaches the printer
    // without them.
    printer.apply(*faults);

    if (usb->parsed()) {
        auto server = UsbSocketServer::start(printer, socket_path);
        if (!server) {
            std::cerr << "rkemu: " << server.error().message << "\n";
            return 1;
        }
        std::cout << "usb printer on " << socket_path << "\n";
        return serve(printer, o, signals);
    }
    auto server = NetworkPrinter::start(printer, network);
    if (!server) {
        std::cerr << "rkemu: " << server.error().message << " (ports below 1024 need privileges; try 0)\n";
        return 1;
    }
    // The ports actually bound are asked for, since a requested port of 0 is replaced by a free
    // one.
    auto ports = (*server)->ports();
    std::cout << "network printer on " << network.host << ": data " << ports.data << ", status " << ports.status
              << ", snmp " << ports.snmp << ", web " << ports.web << "\n";
    return serve(printer, o, signals);
}
