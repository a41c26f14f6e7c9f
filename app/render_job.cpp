// See render_job.h.
#include "render_job.h"

#include "card_renderer.h"
#include "package_files.h"

#include <rkplatform/strings.h>
#include <rkplatform/winspool.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::app {

namespace {

// Ends whatever the DC still holds and closes it.
class DeviceContext {
public:
    // Takes ownership of a DC that may be null; callers check get() before using it.
    explicit DeviceContext(HDC dc) : dc_(dc) {}
    ~DeviceContext()
    {
        if (dc_ != nullptr)
            DeleteDC(dc_);
    }
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

std::string last_error_text(const char* what)
{
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

} // namespace

// Takes the rendering driver through one document with one page per card side; the tracks go onto
// the first side only. Any failure after StartDocW aborts the document before returning. Success
// returns an empty text.
std::string print_card(const CardDescription& card, const common::DocumentSettings& settings, HANDLE printer,
                       const std::u16string& document_name)
{
    // The DC is created from the driver library's platform path and the job's public settings,
    // bound to the handle passed in, which is either an installed printer or a file printer.
    DeviceContext dc(rk::platform::create_printer_dc(kDriverLibraryPath, &settings.publicPart, printer));
    if (dc.get() == nullptr)
        return last_error_text("the rendering driver could not be started");
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = document_name.c_str();
    doc.lpszDatatype = u"RAW";
    if (StartDocW(dc.get(), &doc) <= 0)
        return last_error_text("the document could not be started");
    for (size_t i = 0; i < card.sides.size(); ++i) {
        if (StartPage(dc.get()) <= 0) {
            // The document is aborted here; the DC itself is deleted when DeviceContext goes out
            // of scope.
            AbortDoc(dc.get());
            return last_error_text(i == 0 ? "the card's first side could not be started (is a ribbon loaded?)"
                                          : "the card's back could not be started");
        }
        std::string error = draw_side(dc.get(), card.sides[i]);
        // Tracks are drawn only when the side itself was drawn without error.
        if (error.empty() && i == 0 && !card.tracks.empty())
            error = draw_tracks(dc.get(), card.tracks);
        if (!error.empty()) {
            AbortDoc(dc.get());
            return error;
        }
        if (EndPage(dc.get()) <= 0) {
            AbortDoc(dc.get());
            return last_error_text("the card side could not be finished");
        }
    }
    if (EndDoc(dc.get()) <= 0)
        return last_error_text("the document could not be finished");
    return {};
}

// Loads the card the same way print_cards does, but sends the driver's output to a file printer
// instead of a queue. The package files are placed first so the driver library exists under the
// system root.
std::string render_to_file(const std::vector<fs::path>& files, const JobOptions& options, const fs::path& output)
{
    FaceSize face = options.portrait ? FaceSize{640, 1024} : FaceSize{1024, 640};
    auto card = load_cards(files, face);
    if (!card)
        return card.error();
    JobOptions render_options = options;
    // Without a printer to ask, the ribbon is the common colour one unless another is named.
    if (!render_options.ribbon)
        render_options.ribbon = "YMCKO";
    auto settings = build_job_settings(render_options, static_cast<int>(card->sides.size()));
    if (!settings)
        return settings.error();
    auto placed = place_package_files();
    if (!placed)
        return placed.error();

    fs::path temp = output;
    // Output goes to a temporary name tied to the process ID and is renamed to the output only on
    // success, so a failed render leaves no partial file at the output path.
    temp += ".part-" + std::to_string(::getpid());
    HANDLE printer = rk::platform::open_file_printer(temp);
    if (printer == nullptr)
        return "cannot write " + temp.string();
    std::string error = print_card(card.value(), settings.value(), printer,
                                   rk::platform::to_utf16(files.front().filename().string()));
    // The file printer is closed before the temporary file is renamed or removed.
    ClosePrinter(printer);
    std::error_code ec;
    if (error.empty()) {
        fs::rename(temp, output, ec);
        if (ec)
            error = "cannot write " + output.string() + ": " + ec.message();
    }
    if (!error.empty())
        fs::remove(temp, ec);
    return error;
}

} // namespace rk::app
