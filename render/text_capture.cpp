// The text run hook of DrvTextOut: the run's characters and bounds as the engine gives them,
// handed to the capture rules.
#include "capture.h"

namespace rk::render {

namespace {

// The characters of the string object; glyph-index text is read back through the font's glyph
// set. At most kRunCharacters are looked at.
std::u16string run_characters(STROBJ* text, FONTOBJ* font)
{
    const size_t count = std::min<size_t>(text->cGlyphs, kRunCharacters);
    if ((text->flAccel & SO_GLYPHINDEX_TEXTOUT) == 0) {
        if (text->pwszOrg == nullptr)
            return {};
        return std::u16string(text->pwszOrg, count);
    }
    std::vector<HGLYPH> glyphs;
    if (text->pgp != nullptr) {
        for (size_t i = 0; i < count; ++i)
            glyphs.push_back(text->pgp[i].hg);
    } else {
        STROBJ_vEnumStart(text);
        for (BOOL more = TRUE; more && glyphs.size() < count;) {
            ULONG batch = 0;
            GLYPHPOS* positions = nullptr;
            more = STROBJ_bEnum(text, &batch, &positions);
            for (ULONG i = 0; i < batch && positions != nullptr && glyphs.size() < count; ++i)
                glyphs.push_back(positions[i].hg);
        }
        // The engine's own drawing enumerates the glyphs again from the start.
        STROBJ_vEnumStart(text);
    }
    return characters_of_glyphs(glyphs, font != nullptr ? FONTOBJ_pfdg(font) : nullptr);
}

// The bounds of the run's clip region; a trivial region (the whole surface) stands for nothing
// about the run, so its own background rectangle is taken.
RECTL run_bounds(const STROBJ* text, const CLIPOBJ* clip)
{
    if (clip == nullptr || clip->iDComplexity == DC_TRIVIAL)
        return text->rclBkGround;
    return clip->rclBounds;
}

} // namespace

bool capture_text_run(RenderDevice& device, STROBJ* text, FONTOBJ* font, CLIPOBJ* clip)
{
    if (text == nullptr || device.job.private_settings.encoderSettings.captureEnabled == 0)
        return false;
    return capture_run(device.job, run_characters(text, font), run_bounds(text, clip));
}

} // namespace rk::render
