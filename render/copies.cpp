// Further copies of a card, printed from the panel images the printer still holds: per copy the
// card's track data, then the print commands of the held panels in the order of the first card.
#include "rknt.h"

#include <cstdint>

namespace rk::render {

namespace {

constexpr int kMostFurtherCopies = 999;

// The pieces a copy is made of.
enum class Piece : uint8_t {
    LaminatorFront,      // LS-F: the front's laminator selection
    LaminatorBack,       // LS-B: the back's laminator selection
    Colour,              // IS3: "\033IS 0\r\033IS 1\r\033IS 2\r"
    DyePrint,            // the dye or resin print of KdO ("\033IS 3\r"), KrO ("\033I 20\r") and Kd
    Turn,                // "\033MF\r"
    TurnWhenLaminating,  // "\033MF\r" in the laminating case
    NoBlack,             // "\033!FF 1\r"
    I10,                 // "\033I 10\r"
    I30,                 // "\033I 30\r"
    K10,                 // "\033I 10\r" with a black panel, else "\033F\r\033I 30\r"
    K30,                 // "\033I 30\r" with a black panel, else "\033F\r\033I 30\r"
    FrontBlackI10,       // "\033I 10\r" with a black panel and a front that had black, else "\033!FF 1\r"
    FrontBlackI30,       // "\033I 30\r" likewise
    FrontOverlayOr31,    // "\033IV 31\r" in the laminating case unless +28 is 2, else FO
    BackOverlayOr31,     // "\033IV 31\r" in the laminating case unless +28 is 1, else BO
    OneSidedOverlay,     // laminating: FO "\033MF\r" when +28 is 2, else "\033IV 31\r\033MF\r"; else FO
    DyeOneSidedOverlay,  // laminating: FO "\033MF\r" when +28 is neither 0 nor 1, else "\033IV 31\r\033MF\r"; else FO
    DyeTwoSidedEnd,      // KdO and KrO two-sided: the overlays, the turn and the back's print
    YmckoBackEnd,        // YMCKO split 0 after the back's black: the front's overlay
    YmckokBackEnd,       // YMCKOK split 0 after the front's black: overlay, turn, the back's black
    PlainOverlayTurn,    // "\033vF\r\033IV 31\r\033MF\r"
    VarnishOrHologram,   // "\033MI\r\033IV\r" for clear varnish, else "\033IH 31\r"
    Hologram,            // "\033IH 31\r"
    BareResin,           // "\033I\r", which lets the card out: no card end follows in this series
};

// Which copies a row is for.
enum class Case : uint8_t { OneSided, TwoSided };

constexpr uint16_t kAnySplit = 0xFFFF;

// Keys of ribbon kinds past RibbonType: the undetermined monochrome ribbon by its kind.
constexpr int kMonochromeResin = 16;   // kinds 0 and 1: as K resin
constexpr int kMonochromeVarnish = 17; // kinds 2 and 3: as clear varnish and hologram
constexpr int kMonochromeSilent = 18;  // kinds 4 and more: nothing

struct CopyRow {
    uint32_t ribbons;            // bit per ribbon key
    Case copy_case;              // one-sided or two-sided copies
    uint16_t split_first;        // two-sided rows: lowest side split
    uint16_t split_last;         // two-sided rows: highest side split
    uint8_t count;               // pieces used
    std::array<Piece, 9> pieces; // in the order they are written
};

template <class... Keys>
constexpr uint32_t keys(Keys... k)
{
    return ((1u << static_cast<unsigned>(k)) | ...);
}

using enum Piece;
using R = RibbonType;

constexpr uint32_t kYmckoKinds = keys(R::YMCKO, R::YMCKUv);
constexpr uint32_t kDyeOverlayKinds = keys(R::KdO, R::KrO);
constexpr uint32_t kResinKinds = keys(R::YMCKK, R::YMCUvK);
constexpr uint32_t kVarnishKinds = keys(R::Hologram, R::ClearVarnish) | (1u << kMonochromeVarnish);
constexpr uint32_t kBareResinKinds = keys(R::Kresin, R::ScratchOff) | (1u << kMonochromeResin);

// Copy commands by ribbon and case; the first row that matches is used. A copy without a row
// (ribbons 15 and above, the silent monochrome kinds, YMCKOK splits past 3) is the card end alone.
constexpr CopyRow kCopyRows[] = {
    {kYmckoKinds, Case::OneSided, 0, kAnySplit, 4, {LaminatorFront, Colour, FrontBlackI10, OneSidedOverlay}},
    {kYmckoKinds, Case::TwoSided, 0, 0, 5, {Colour, Turn, LaminatorBack, I30, YmckoBackEnd}},
    {kYmckoKinds, Case::TwoSided, 1, 1, 9,
     {LaminatorFront, Colour, K10, FrontOverlayOr31, Turn, LaminatorBack, Colour, K10, BackOverlayOr31}},
    {kYmckoKinds, Case::TwoSided, 2, kAnySplit, 6, {LaminatorFront, Colour, Turn, LaminatorBack, I10, BackOverlayOr31}},

    {kDyeOverlayKinds, Case::OneSided, 0, kAnySplit, 3, {LaminatorFront, DyePrint, DyeOneSidedOverlay}},
    {kDyeOverlayKinds, Case::TwoSided, 0, kAnySplit, 3, {LaminatorFront, DyePrint, DyeTwoSidedEnd}},

    {keys(R::YMC), Case::OneSided, 0, kAnySplit, 3, {LaminatorFront, Colour, TurnWhenLaminating}},
    {keys(R::YMC), Case::TwoSided, 0, kAnySplit, 5, {LaminatorFront, Colour, Turn, LaminatorBack, Colour}},

    {keys(R::YMCK), Case::OneSided, 0, kAnySplit, 4, {LaminatorFront, Colour, FrontBlackI30, TurnWhenLaminating}},
    {keys(R::YMCK), Case::TwoSided, 0, 0, 5, {LaminatorFront, Colour, Turn, LaminatorBack, I30}},
    {keys(R::YMCK), Case::TwoSided, 1, kAnySplit, 7, {LaminatorFront, Colour, K30, Turn, LaminatorBack, Colour, K30}},

    {kResinKinds, Case::OneSided, 0, kAnySplit, 5, {LaminatorFront, Colour, K30, NoBlack, TurnWhenLaminating}},
    {kResinKinds, Case::TwoSided, 0, 0, 6, {LaminatorFront, Colour, K30, Turn, LaminatorBack, I30}},
    {kResinKinds, Case::TwoSided, 1, kAnySplit, 9,
     {LaminatorFront, Colour, K30, NoBlack, Turn, LaminatorBack, Colour, K30, NoBlack}},

    {keys(R::YMCKOK), Case::OneSided, 0, kAnySplit, 5, {LaminatorFront, Colour, FrontBlackI10, OneSidedOverlay, NoBlack}},
    {keys(R::YMCKOK), Case::TwoSided, 0, 0, 4, {LaminatorFront, Colour, K10, YmckokBackEnd}},
    {keys(R::YMCKOK), Case::TwoSided, 1, 1, 6, {LaminatorFront, Colour, Turn, LaminatorBack, I10, BackOverlayOr31}},
    {keys(R::YMCKOK), Case::TwoSided, 2, 2, 9,
     {LaminatorFront, Colour, K10, FrontOverlayOr31, Turn, LaminatorBack, Colour, K10, BackOverlayOr31}},
    {keys(R::YMCKOK), Case::TwoSided, 3, 3, 6, {LaminatorFront, Colour, K10, PlainOverlayTurn, LaminatorBack, I30}},

    {keys(R::Kd), Case::OneSided, 0, kAnySplit, 3, {LaminatorFront, DyePrint, TurnWhenLaminating}},
    {keys(R::Kd), Case::TwoSided, 0, kAnySplit, 5, {LaminatorFront, DyePrint, Turn, LaminatorBack, DyePrint}},

    {kVarnishKinds, Case::OneSided, 0, kAnySplit, 3, {LaminatorFront, VarnishOrHologram, TurnWhenLaminating}},
    {kVarnishKinds, Case::TwoSided, 0, kAnySplit, 5, {LaminatorFront, Hologram, Turn, LaminatorBack, Hologram}},

    {kBareResinKinds, Case::OneSided, 0, kAnySplit, 3, {LaminatorFront, BareResin, TurnWhenLaminating}},
    {kBareResinKinds, Case::TwoSided, 0, kAnySplit, 5, {LaminatorFront, I30, Turn, LaminatorBack, I30}},
};

int ribbon_key(const PrivateSettings& settings)
{
    const RibbonType ribbon = ribbon_of(settings);
    if (ribbon != R::UnknownMonochrome)
        return static_cast<int>(ribbon);
    if (settings.monochromeRibbon <= 1)
        return kMonochromeResin;
    return settings.monochromeRibbon <= 3 ? kMonochromeVarnish : kMonochromeSilent;
}

const CopyRow* copy_row(const PrivateSettings& settings, Case copy_case)
{
    const uint32_t key = 1u << ribbon_key(settings);
    for (const CopyRow& row : kCopyRows) {
        if ((row.ribbons & key) == 0 || row.copy_case != copy_case)
            continue;
        if (copy_case == Case::OneSided ||
            (settings.panelSplit >= row.split_first && settings.panelSplit <= row.split_last))
            return &row;
    }
    return nullptr;
}

class CopyWriter {
public:
    CopyWriter(const CardJob& job, std::string& out)
        : settings_(job.private_settings), out_(out), laminating_(laminating_case(job.private_settings)),
          black_panel_(black_panel_mode(job.private_settings) != 0), front_had_black_(job.front_has_no_black == 0),
          option_(job.private_settings.laminateOverlay)
    {
    }

    // Appends one piece; true when it lets the card out by itself.
    bool append(Piece piece)
    {
        switch (piece) {
        case LaminatorFront:
            out_ += laminator_selection(settings_, Side::Front);
            break;
        case LaminatorBack:
            out_ += laminator_selection(settings_, Side::Back);
            break;
        case Colour:
            out_ += "\033IS 0\r\033IS 1\r\033IS 2\r";
            break;
        case DyePrint:
            out_ += dye_print();
            break;
        case Turn:
            out_ += kTurn;
            break;
        case TurnWhenLaminating:
            if (laminating_)
                out_ += kTurn;
            break;
        case NoBlack:
            out_ += kNoBlack;
            break;
        case I10:
            out_ += "\033I 10\r";
            break;
        case I30:
            out_ += "\033I 30\r";
            break;
        case K10:
            out_ += black_panel_ ? "\033I 10\r" : kResinWithoutImage;
            break;
        case K30:
            out_ += black_panel_ ? "\033I 30\r" : kResinWithoutImage;
            break;
        case FrontBlackI10:
            out_ += black_panel_ && front_had_black_ ? "\033I 10\r" : kNoBlack;
            break;
        case FrontBlackI30:
            out_ += black_panel_ && front_had_black_ ? "\033I 30\r" : kNoBlack;
            break;
        case FrontOverlayOr31:
            out_ += laminating_ && option_ != 2 ? kOverlay31 : front_overlay();
            break;
        case BackOverlayOr31:
            out_ += laminating_ && option_ != 1 ? kOverlay31 : back_overlay();
            break;
        case OneSidedOverlay:
            one_sided_overlay(option_ == 2);
            break;
        case DyeOneSidedOverlay:
            one_sided_overlay(option_ != 0 && option_ != 1);
            break;
        case DyeTwoSidedEnd:
            dye_two_sided_end();
            break;
        case YmckoBackEnd:
            ymcko_back_end();
            break;
        case YmckokBackEnd:
            ymckok_back_end();
            break;
        case PlainOverlayTurn:
            out_ += "\033vF\r\033IV 31\r\033MF\r";
            break;
        case VarnishOrHologram:
            out_ += varnish() ? "\033MI\r\033IV\r" : "\033IH 31\r";
            break;
        case Hologram:
            out_ += "\033IH 31\r";
            break;
        case BareResin:
            out_ += "\033I\r";
            return true;
        }
        return false;
    }

private:
    static constexpr std::string_view kTurn = "\033MF\r";
    static constexpr std::string_view kNoBlack = "\033!FF 1\r";
    static constexpr std::string_view kResinWithoutImage = "\033F\r\033I 30\r";
    static constexpr std::string_view kOverlay31 = "\033IV 31\r";
    static constexpr std::string_view kOverlay30 = "\033IV 30\r";

    std::string_view front_overlay() const { return settings_.frontOverlay.type != 0 ? kOverlay31 : kOverlay30; }
    std::string_view back_overlay() const { return settings_.backOverlay.type != 0 ? kOverlay31 : kOverlay30; }

    std::string_view dye_print() const
    {
        return ribbon_of(settings_) == R::KrO ? "\033I 20\r" : "\033IS 3\r";
    }

    bool varnish() const
    {
        return ribbon_of(settings_) == R::ClearVarnish ||
               (ribbon_of(settings_) == R::UnknownMonochrome && settings_.monochromeRibbon == 2);
    }

    void one_sided_overlay(bool front_overlay_then_turn)
    {
        if (!laminating_) {
            out_ += front_overlay();
            return;
        }
        out_ += front_overlay_then_turn ? front_overlay() : kOverlay31;
        out_ += kTurn;
    }

    void dye_two_sided_end()
    {
        if (!laminating_) {
            out_ += front_overlay();
            out_ += kTurn;
            out_ += laminator_selection(settings_, Side::Back);
            out_ += dye_print();
            out_ += back_overlay();
        } else if (option_ == 1) {
            out_ += kOverlay31;
            out_ += kTurn;
            out_ += dye_print();
            out_ += back_overlay();
        } else if (option_ == 2) {
            out_ += front_overlay();
            out_ += kTurn;
            out_ += dye_print();
            out_ += kOverlay31;
        } else {
            out_ += kOverlay31;
            out_ += kTurn;
            out_ += dye_print();
            out_ += kOverlay31;
        }
    }

    // The card is turned back to its front for the front's overlay.
    void ymcko_back_end()
    {
        out_ += kTurn;
        if (!laminating_) {
            out_ += laminator_selection(settings_, Side::Front);
            out_ += front_overlay();
        } else if (option_ == 2) {
            out_ += front_overlay();
            out_ += kTurn;
        } else {
            out_ += kOverlay31;
        }
    }

    void ymckok_back_end()
    {
        if (!laminating_) {
            out_ += front_overlay();
            out_ += kTurn;
            out_ += laminator_selection(settings_, Side::Back);
        } else {
            out_ += option_ == 2 ? front_overlay() : kOverlay31;
            out_ += kTurn;
        }
        out_ += "\033I 30\r";
    }

    const PrivateSettings& settings_;
    std::string& out_;
    bool laminating_;      // printing mode 2 on the laminating model
    bool black_panel_;     // the black panel setting is non-zero
    bool front_had_black_; // the front's black panel was not empty
    uint16_t option_;      // the laminating option (laminateOverlay, +28)
};

// The track data of the card, sent again before every copy.
std::string track_block(const PrivateSettings& settings)
{
    std::string block;
    for (int track = 1; track <= 3; ++track)
        if (track_captured(settings, track))
            block += command_text("\033&B %d ", track) + std::string(track_text(settings, track, SIZE_MAX)) + "\r";
    return block;
}

} // namespace

void write_further_copies(CardJob& job, JobEnvironment& env, CopyRows rows)
{
    const PrivateSettings& settings = job.private_settings;
    const int copies = std::min(job.public_settings.dmCopies - 1, kMostFurtherCopies);
    if (copies <= 0)
        return;
    if (settings.printingMode == 1) {
        for (int copy = 0; copy < copies; ++copy)
            write_magnetic_block(job, env);
        return;
    }
    if (settings.printingMode == 3) {
        for (int copy = 0; copy < copies; ++copy)
            env.write("\033MI\r\033MF\r\033MO\r");
        return;
    }

    const std::string tracks = track_block(settings);
    const Case copy_case =
        rows == CopyRows::AsJob && settings.printBothSides != 0 ? Case::TwoSided : Case::OneSided;
    const CopyRow* row = copy_row(settings, copy_case);
    bool card_let_out = false; // a bare resin print ended the cards of this series
    for (int copy = 0; copy < copies; ++copy) {
        std::string buffer;
        if (!tracks.empty()) {
            env.write(tracks);
            buffer = "\033&E*\r";
        }
        CopyWriter writer(job, buffer);
        for (size_t i = 0; row != nullptr && i < row->count; ++i)
            card_let_out = writer.append(row->pieces[i]) || card_let_out;
        if (!card_let_out)
            buffer += "\033MO\r";
        env.write(buffer);
    }
}

} // namespace rk::render
