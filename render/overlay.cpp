// The overlay of a card side (the areas the varnish panel coats or leaves bare, or a bitmap), the
// plain overlay, which record a side's overlay comes from, and the laminator selection.
#include "rknt.h"

namespace rk::render {

namespace {

enum OverlayType : uint16_t {
    kFullVarnish = 0,
    kNoOverlay = 1,
    kAreaVarnish = 2,
    kAreaBlank = 3,
    kBitmap = 4,
    kSmartcardIso = 5,
    kSmartcardAfnor = 6,
    kMagneticStripe = 7,
};

constexpr std::string_view kWholeCard = "\033vL 0 0 1023 639 1\r";

// The bare area of the overlay types that leave a fixed part of the card uncoated.
struct FixedArea {
    uint16_t type;             // overlay type
    std::string_view plain;    // area command as the card lies
    std::string_view rotated;  // area command when the record is mirrored
};

constexpr std::array<FixedArea, 3> kFixedAreas = {{
    {kSmartcardIso, "\033vL 85 197 194 159 0\r", "\033vL 743 289 194 159 0\r"},
    {kSmartcardAfnor, "\033vL 85 97 158 160 0\r", "\033vL 768 388 158 160 0\r"},
    {kMagneticStripe, "\033vL 0 0 1023 230 0\r", "\033vL 0 415 1023 230 0\r"},
}};

// The selected area of a record, coated (on = 1) or bare (on = 0). Widths are taken in 64 bits so
// that no stored value can overflow them.
std::string selected_area(const OverlayArea& record, int on)
{
    const int64_t left = record.left, top = record.top, right = record.right, bottom = record.bottom;
    const int64_t x = record.rotate180 != 0 ? (kCardLongSide - 1) - right : left;
    const int64_t y = record.rotate180 != 0 ? (kCardShortSide - 1) - bottom : top;
    return command_text("\033vL %lld %lld %lld %lld %d\r", static_cast<long long>(x), static_cast<long long>(y),
                        static_cast<long long>(right - left), static_cast<long long>(bottom - top), on);
}

void write_overlay_bitmap(CardJob& job, JobEnvironment& env, const OverlayArea& record)
{
    size_t length = 0;
    {
        PanelLockGuard guard(env);
        length = env.encode_overlay_bitmap(record, job.output.span());
        job.output.length = length;
        job.private_settings.rasterMode = 1;
    }
    if (length == 0)
        return;
    env.write(command_text("\033vG 0 0 %ld 640 1024 1\r\033Z", kMonoPayloadCode));
    env.write(job.output.span().first(length));
}

// Laminator selection for printing mode 2, by the laminate option (laminationSide).
struct LaminatorRow {
    std::string_view front; // front or one-sided card
    std::string_view back;  // back
};

constexpr std::string_view kLaminatorFirst = "\033+DLAMI 1 0\r";
constexpr std::string_view kLaminatorSecond = "\033+DLAMI 0 1\r";
constexpr uint8_t kLaminatorModel = 6;

constexpr std::array<LaminatorRow, 3> kLaminatorRows = {{
    {kLaminatorSecond, kLaminatorFirst},  // 0
    {kLaminatorFirst, kLaminatorSecond},  // 1
    {kLaminatorSecond, kLaminatorSecond}, // 2
}};

} // namespace

std::string overlay_area_commands(const OverlayArea& record)
{
    switch (record.type) {
    case kAreaVarnish:
        return selected_area(record, 1);
    case kAreaBlank:
        return std::string(kWholeCard) + selected_area(record, 0);
    default:
        break;
    }
    for (const FixedArea& area : kFixedAreas)
        if (area.type == record.type)
            return std::string(kWholeCard) + std::string(record.rotate180 != 0 ? area.rotated : area.plain);
    return {};
}

void write_overlay(CardJob& job, JobEnvironment& env, const OverlayArea& record)
{
    env.write("\033vF\r" + overlay_area_commands(record));
    if (record.type == kBitmap)
        write_overlay_bitmap(job, env, record);
    if (!job.captures.after_overlay.empty())
        env.write(job.captures.after_overlay.view());
    env.write(record.type != kFullVarnish ? "\033IV 31\r" : "\033IV 30\r");
}

void write_plain_overlay(JobEnvironment& env)
{
    env.write("\033vF\r");
    env.write("\033IV 31\r");
}

const OverlayArea* front_overlay_choice(const PrivateSettings& settings)
{
    if (laminating_case(settings) && (settings.laminateOverlay == 0 || settings.laminateOverlay == 1))
        return nullptr;
    return &settings.frontOverlay;
}

const OverlayArea* back_overlay_choice(const PrivateSettings& settings, Side side)
{
    if (laminating_case(settings) && (settings.laminateOverlay == 0 || settings.laminateOverlay == 2))
        return nullptr;
    // Every page of a one-sided job is a front: its overlay is the front's record.
    return side == Side::Back ? &settings.backOverlay : &settings.frontOverlay;
}

void write_overlay_choice(CardJob& job, JobEnvironment& env, const OverlayArea* record)
{
    if (record != nullptr)
        write_overlay(job, env, *record);
    else
        write_plain_overlay(env);
}

std::string_view laminator_selection(const PrivateSettings& settings, Side side)
{
    if (settings.modelCode != kLaminatorModel)
        return {};
    if (settings.printingMode == 0)
        return kLaminatorFirst;
    if (settings.printingMode != 2 || settings.laminationSide >= kLaminatorRows.size())
        return {};
    const LaminatorRow& row = kLaminatorRows[settings.laminationSide];
    return side == Side::Back ? row.back : row.front;
}

} // namespace rk::render
