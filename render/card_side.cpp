// One card side: the magnetic block, then the panel groups that the ribbon and the side call for,
// then the card movement that ends the side; and the end of a job that stopped after a front.
#include "rknt.h"

namespace rk::render {

namespace {

// The steps a side is made of.
enum class Step : uint8_t {
    LaminatorSelection,         // LS: the laminator selection of the side
    Colour,                     // colour group: yellow, magenta, cyan
    DyeBlack,                   // dye-black group
    BlackImage,                 // black image group alone
    BlackPrintI10,              // black print "\033I 10\r"
    BlackPrintI30,              // black print "\033I 30\r"
    OptionalBlackPrintI10,      // optional black print "\033I 10\r"
    OptionalBlackPrintI30,      // optional black print "\033I 30\r"
    ResinBlack,                 // resin black
    K2,                         // "\033F\r\033I 30\r" without black panel, else black print "\033I 10\r"
    PrintI20,                   // "\033I 20\r"
    PrintI30,                   // "\033I 30\r"
    PrintI30IfImage,            // "\033I 30\r" when the black image group wrote an image
    PrintI30IfImageElseNoBlack, // as above, else "\033!FF 1\r"
    NoBlack,                    // "\033!FF 1\r"
    FrontOverlay,               // the front choice of overlay
    BackOverlay,                // the back choice of overlay (one-sided cards too)
    PlainOverlay,               // "\033vF\r\033IV 31\r"
    MonochromePrint,            // the print of a monochrome ribbon's black image, when it wrote one
    OverlayOnFrontAfterBack,    // turn the card back to its front for the front's overlay
};

// Which pages a row is for.
enum SideMask : uint8_t {
    kOneSided = 1, // every page of a one-sided job (the split plays no part)
    kFront = 2,    // odd pages of a two-sided job
    kBack = 4,     // even pages of a two-sided job
    kAnySide = kOneSided | kFront | kBack,
};

constexpr uint16_t kAnySplit = 0xFFFF;
// Key of an undetermined monochrome ribbon whose kind (4 or more) prints nothing.
constexpr int kSilentMonochrome = 16;

struct PanelRow {
    uint32_t ribbons;            // bit per RibbonType value, and bit kSilentMonochrome
    uint8_t sides;               // SideMask bits
    uint16_t split_first;        // two-sided rows: lowest side split
    uint16_t split_last;         // two-sided rows: highest side split
    uint8_t count;               // steps used
    std::array<Step, 5> steps;   // in the order they are written
};

template <class... Types>
constexpr uint32_t ribbons(Types... types)
{
    return ((1u << static_cast<unsigned>(types)) | ...);
}

using enum Step;
using R = RibbonType;

constexpr uint32_t kYmckoKinds = ribbons(R::YMCKO, R::YMCKUv);
constexpr uint32_t kResinKinds = ribbons(R::YMCKK, R::YMCUvK);
constexpr uint32_t kMonochromeKinds =
    ribbons(R::Kresin, R::Hologram, R::ClearVarnish, R::ScratchOff, R::UnknownMonochrome);

// Panels by ribbon type and side; the first row that matches is used, no row writes nothing.
constexpr PanelRow kPanelRows[] = {
    {kYmckoKinds, kOneSided, 0, kAnySplit, 4, {LaminatorSelection, Colour, OptionalBlackPrintI10, BackOverlay}},
    {kYmckoKinds, kFront, 1, 1, 4, {LaminatorSelection, Colour, OptionalBlackPrintI10, FrontOverlay}},
    {kYmckoKinds, kBack, 1, 1, 4, {LaminatorSelection, Colour, OptionalBlackPrintI10, BackOverlay}},
    {kYmckoKinds, kFront, 0, 0, 1, {Colour}},
    {kYmckoKinds, kBack, 0, 0, 3, {LaminatorSelection, BlackPrintI30, OverlayOnFrontAfterBack}},
    {kYmckoKinds, kFront, 2, kAnySplit, 2, {LaminatorSelection, Colour}},
    {kYmckoKinds, kBack, 2, kAnySplit, 3, {LaminatorSelection, BlackPrintI10, BackOverlay}},

    {ribbons(R::KdO), kOneSided, 0, kAnySplit, 3, {LaminatorSelection, DyeBlack, BackOverlay}},
    {ribbons(R::KdO), kFront, 0, kAnySplit, 3, {DyeBlack, LaminatorSelection, FrontOverlay}},
    {ribbons(R::KdO), kBack, 0, kAnySplit, 3, {DyeBlack, LaminatorSelection, BackOverlay}},

    {ribbons(R::KrO), kOneSided, 0, kAnySplit, 4, {LaminatorSelection, BlackImage, PrintI20, BackOverlay}},
    {ribbons(R::KrO), kFront, 0, kAnySplit, 4, {BlackImage, PrintI20, LaminatorSelection, FrontOverlay}},
    {ribbons(R::KrO), kBack, 0, kAnySplit, 4, {BlackImage, PrintI20, LaminatorSelection, BackOverlay}},

    {ribbons(R::YMC), kAnySide, 0, kAnySplit, 2, {LaminatorSelection, Colour}},

    {ribbons(R::YMCK), kAnySide, 1, kAnySplit, 3, {LaminatorSelection, Colour, OptionalBlackPrintI30}},
    {ribbons(R::YMCK), kFront, 0, 0, 2, {LaminatorSelection, Colour}},
    {ribbons(R::YMCK), kBack, 0, 0, 2, {LaminatorSelection, BlackPrintI30}},

    {kResinKinds, kAnySide, 1, kAnySplit, 4, {LaminatorSelection, Colour, ResinBlack, NoBlack}},
    {kResinKinds, kFront, 0, 0, 3, {LaminatorSelection, Colour, ResinBlack}},
    {kResinKinds, kBack, 0, 0, 3, {LaminatorSelection, BlackImage, PrintI30IfImage}},

    {ribbons(R::YMCKOK), kOneSided, 0, kAnySplit, 5,
     {LaminatorSelection, Colour, OptionalBlackPrintI10, BackOverlay, NoBlack}},
    {ribbons(R::YMCKOK), kFront, 0, 0, 4, {LaminatorSelection, Colour, OptionalBlackPrintI10, FrontOverlay}},
    {ribbons(R::YMCKOK), kBack, 0, 0, 3, {LaminatorSelection, BlackImage, PrintI30IfImageElseNoBlack}},
    {ribbons(R::YMCKOK), kFront, 1, 1, 2, {LaminatorSelection, Colour}},
    {ribbons(R::YMCKOK), kBack, 1, 1, 3, {LaminatorSelection, BlackPrintI10, BackOverlay}},
    {ribbons(R::YMCKOK), kFront, 2, 2, 4, {Colour, K2, LaminatorSelection, FrontOverlay}},
    {ribbons(R::YMCKOK), kBack, 2, 2, 4, {LaminatorSelection, Colour, K2, BackOverlay}},
    {ribbons(R::YMCKOK), kFront, 3, 3, 4, {LaminatorSelection, Colour, K2, PlainOverlay}},
    {ribbons(R::YMCKOK), kBack, 3, 3, 3, {LaminatorSelection, BlackImage, PrintI30}},

    {ribbons(R::Kd), kAnySide, 0, kAnySplit, 2, {LaminatorSelection, DyeBlack}},

    {kMonochromeKinds, kAnySide, 0, kAnySplit, 3, {LaminatorSelection, BlackImage, MonochromePrint}},
};

// The ribbon as the panel rows know it. The kind of an undetermined monochrome ribbon only
// counts for that ribbon.
int ribbon_key(const PrivateSettings& settings)
{
    const RibbonType ribbon = ribbon_of(settings);
    if (ribbon == R::UnknownMonochrome && settings.monochromeRibbon >= 4)
        return kSilentMonochrome;
    return static_cast<int>(ribbon);
}

const PanelRow* panel_row(const PrivateSettings& settings, Side side)
{
    const uint32_t key = 1u << ribbon_key(settings);
    const uint8_t mask = side == Side::OneSided ? kOneSided : side == Side::Front ? kFront : kBack;
    for (const PanelRow& row : kPanelRows) {
        if ((row.ribbons & key) == 0 || (row.sides & mask) == 0)
            continue;
        if (side == Side::OneSided ||
            (settings.panelSplit >= row.split_first && settings.panelSplit <= row.split_last))
            return &row;
    }
    return nullptr;
}

constexpr std::string_view kNoBlackImage = "\033F\r\033!FF 1\r";
constexpr std::string_view kResinWithoutImage = "\033F\r\033I 30\r";

class SideWriter {
public:
    SideWriter(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env, Side side)
        : job_(job), settings_(job.private_settings), surfaces_(surfaces), env_(env), side_(side),
          rotated_(side_rotated(job.private_settings, side))
    {
    }

    void run(Step step)
    {
        switch (step) {
        case LaminatorSelection:
            laminator_selection_of(side_);
            break;
        case Colour:
            colour_group();
            break;
        case DyeBlack:
            dye_black_group();
            break;
        case BlackImage:
            black_image_group();
            break;
        case BlackPrintI10:
            black_print("\033I 10\r");
            break;
        case BlackPrintI30:
            black_print("\033I 30\r");
            break;
        case OptionalBlackPrintI10:
            optional_black_print("\033I 10\r");
            break;
        case OptionalBlackPrintI30:
            optional_black_print("\033I 30\r");
            break;
        case ResinBlack:
            if (black_panel_mode(settings_) == 0)
                env_.write(kResinWithoutImage);
            else if (black_image_group())
                env_.write("\033I 30\r");
            break;
        case K2:
            if (black_panel_mode(settings_) == 0)
                env_.write(kResinWithoutImage);
            else
                black_print("\033I 10\r");
            break;
        case PrintI20:
            env_.write("\033I 20\r");
            break;
        case PrintI30:
            env_.write("\033I 30\r");
            break;
        case PrintI30IfImage:
            if (wrote_image_)
                env_.write("\033I 30\r");
            break;
        case PrintI30IfImageElseNoBlack:
            env_.write(wrote_image_ ? "\033I 30\r" : "\033!FF 1\r");
            break;
        case NoBlack:
            env_.write("\033!FF 1\r");
            break;
        case FrontOverlay:
            write_overlay_choice(job_, env_, front_overlay_choice(settings_));
            break;
        case BackOverlay:
            write_overlay_choice(job_, env_, back_overlay_choice(settings_, side_));
            break;
        case PlainOverlay:
            write_plain_overlay(env_);
            break;
        case MonochromePrint:
            monochrome_print();
            break;
        case OverlayOnFrontAfterBack:
            overlay_on_front_after_back();
            break;
        }
    }

private:
    void laminator_selection_of(Side side)
    {
        const std::string_view selection = laminator_selection(settings_, side);
        if (!selection.empty())
            env_.write(selection);
    }

    // Encodes one panel into the output buffer under the lock; returns the payload's length.
    template <class Encode>
    size_t encode_panel(Encode encode)
    {
        PanelLockGuard guard(env_);
        const size_t length = encode(job_.output.span());
        job_.output.length = length;
        settings_.rasterMode = 1;
        return length;
    }

    std::span<const uint8_t> payload(size_t length) const { return job_.output.span().first(length); }

    void prepare_colour()
    {
        wipe_captured_runs(job_, &surfaces_.colour, nullptr);
        PanelLockGuard guard(env_);
        prepare_colour_surface(surfaces_.colour, settings_);
    }

    void colour_group()
    {
        prepare_colour();
        for (int n = 0; n < 3; ++n) {
            const size_t length = encode_panel([&](std::span<uint8_t> out) {
                size_t used = encode_colour_panel(surfaces_.colour, static_cast<ColourPanel>(n), rotated_, out);
                out[used++] = '\r';
                return used;
            });
            env_.write(command_text("%s\033GS %d %ld 0 0 1024 640 ", n == 0 ? "\033$F\r" : "", n,
                                    kColourPayloadCode));
            env_.write(payload(length));
            env_.write(command_text("\033IS %d\r", n));
        }
    }

    void dye_black_group()
    {
        prepare_colour();
        const size_t length = encode_panel([&](std::span<uint8_t> out) {
            return encode_colour_panel(surfaces_.colour, ColourPanel::DyeBlack, rotated_, out);
        });
        env_.write(command_text("\033$F\r\033GS 3 %ld 0 0 1024 640 ", kColourPayloadCode));
        env_.write(payload(length));
        env_.write("\r\033IS 3\r");
    }

    // Writes the black panel image unless the black surface is blank; reports whether it did.
    bool black_image_group()
    {
        wipe_captured_runs(job_, &surfaces_.colour, &surfaces_.black);
        bool has_black = false;
        size_t length = 0;
        {
            PanelLockGuard guard(env_);
            complete_black_surface(surfaces_, settings_, job_.pages_started, job_.printer_version);
            has_black = has_black_dot(surfaces_.black);
            if (has_black) {
                length = encode_black_panel(surfaces_.black, rotated_, job_.output.span());
                job_.output.span()[length++] = '\r';
                job_.output.length = length;
                settings_.rasterMode = 1;
            }
        }
        wrote_image_ = has_black;
        if (!has_black) {
            (side_ == Side::Back ? job_.back_has_no_black : job_.front_has_no_black) = 1;
            return false;
        }
        env_.write(command_text("\033F\r\033G 0 0 %ld 640 1024 1\r\033Z", kMonoPayloadCode));
        env_.write(payload(length));
        if (!job_.captures.after_black.empty()) {
            env_.write(job_.captures.after_black.view());
            job_.captures.after_black.clear();
        }
        return true;
    }

    void black_print(std::string_view print)
    {
        env_.write(black_image_group() ? print : kNoBlackImage);
    }

    void optional_black_print(std::string_view print)
    {
        if (black_panel_mode(settings_) != 0)
            black_print(print);
        else
            env_.write(kNoBlackImage);
    }

    void monochrome_print()
    {
        if (!wrote_image_)
            return;
        const RibbonType ribbon = ribbon_of(settings_);
        const bool unknown = ribbon == R::UnknownMonochrome;
        if (ribbon == R::ClearVarnish || (unknown && settings_.monochromeRibbon == 2)) {
            env_.write("\033MI\r");
            env_.write("\033IV\r");
        } else if (ribbon == R::Hologram || (unknown && settings_.monochromeRibbon == 3)) {
            env_.write("\033IH 31\r");
        } else {
            env_.write("\033I 30\r");
        }
    }

    void overlay_on_front_after_back()
    {
        env_.write("\033MF\r");
        if (!laminating_case(settings_)) {
            laminator_selection_of(Side::Front);
            write_overlay_choice(job_, env_, front_overlay_choice(settings_));
            return;
        }
        if (settings_.laminateOverlay == 2) {
            write_overlay_choice(job_, env_, front_overlay_choice(settings_));
            env_.write("\033MF\r");
        } else {
            write_plain_overlay(env_);
        }
    }

    CardJob& job_;
    PrivateSettings& settings_;
    const CardSurfaces& surfaces_;
    JobEnvironment& env_;
    Side side_;
    bool rotated_;
    bool wrote_image_ = false; // whether the last black image group wrote an image
};

} // namespace

DWORD write_card_side(CardJob& job, const CardSurfaces& surfaces, JobEnvironment& env)
{
    PrivateSettings& settings = job.private_settings;
    const Side side = side_of(settings, job.pages_started);
    const bool back_with_copies = side == Side::Back && job.public_settings.dmCopies > 1;
    if (!back_with_copies) {
        join_captured_lines(job);
        write_magnetic_block(job, env);
    }
    if (settings.printingMode == 1) {
        env.write("\033MO\r");
        return ERROR_SUCCESS;
    }
    if (settings.printingMode == 3) {
        env.write("\033MI\r\033MF\r\033MO\r");
        return ERROR_SUCCESS;
    }
    if (!job.output.allocated() || !is_card_face(surfaces))
        return ERROR_OUTOFMEMORY;

    if (side_takes_black_drawing(settings, job.pages_started) && black_panel_mode(settings) == 1) {
        PanelLockGuard guard(env);
        extract_pure_black(surfaces);
    }
    if (const PanelRow* row = panel_row(settings, side)) {
        SideWriter writer(job, surfaces, env, side);
        for (size_t i = 0; i < row->count; ++i)
            writer.run(row->steps[i]);
    }
    if (side == Side::Front)
        return ERROR_SUCCESS; // the card stays in for its back; the next page start turns it over
    if (side == Side::OneSided && laminating_case(settings))
        env.write("\033MF\r");
    env.write("\033MO\r");
    return ERROR_SUCCESS;
}

void write_job_end_after_front(CardJob& job, JobEnvironment& env)
{
    const PrivateSettings& settings = job.private_settings;
    const RibbonType ribbon = ribbon_of(settings);
    if ((ribbon == R::YMCKO || ribbon == R::YMCKUv) && settings.panelSplit == 0) {
        env.write("\033F\r");
        if (settings.printingMode == 2) {
            if (settings.laminateOverlay == 2)
                write_overlay_choice(job, env, front_overlay_choice(settings));
            else
                write_plain_overlay(env);
            env.write("\033MF\r");
        } else {
            write_overlay_choice(job, env, front_overlay_choice(settings));
        }
    } else if (settings.printingMode == 2) {
        env.write("\033MF\r");
    }
    env.write("\033MO\r");
    if (job.public_settings.dmCopies > 1)
        write_further_copies(job, env, CopyRows::OneSided);
}

} // namespace rk::render
