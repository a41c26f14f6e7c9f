// Installed fonts and their glyphs: finds font files by family name in the usual font folders and
// renders glyphs one bit per dot with FreeType for the engine's text services.
#pragma once

#include <rkplatform/winddi.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::platform::fonts {

struct Library;

// One face of an installed font file.
struct FaceInfo {
    std::filesystem::path file; // the font file
    long index = 0;             // face index inside the file (collections hold several)
    std::string family;         // family name ("DejaVu Sans")
    std::string style;          // style name ("Bold Oblique")
    int weight = 400;           // 100 to 900, 400 regular, 700 bold
    bool italic = false;        // italic or oblique
};

// Folders searched: /usr/share/fonts, /usr/local/share/fonts, $XDG_DATA_HOME/fonts (or
// ~/.local/share/fonts) and ~/.fonts, each with its sub-folders.
std::vector<std::filesystem::path> font_folders();

// The faces of every font file in `folders` and their sub-folders, in folder order and by file
// name within a folder. The faces of a file whose size and modification time are those `cache`
// remembers come from it; other files are opened. The cache is written again when the files have
// changed; without a readable cache every file is opened.
std::vector<FaceInfo> make_catalog(const std::vector<std::filesystem::path>& folders,
                                   const std::filesystem::path& cache);
// Where this root keeps the catalog of the installed fonts: fonts.cache in its run folder.
std::filesystem::path catalog_cache_path();

// The face that best matches a family (compared without case; "Family Style" names a face too)
// with the weight and slant asked for; an unknown family falls back to "DejaVu Sans", then to
// any installed face. Empty when no font is installed at all.
std::optional<FaceInfo> find_face(std::u16string_view family, int weight, bool italic);

// A face realised at one size: glyph bitmaps in the GLYPHBITS layout (one bit per dot, rows
// padded to bytes, set = ink) and metrics in whole dots. Emboldening and slanting are simulated
// when the face found lacks the weight or slant asked for. Safe to use from several threads.
class RealizedFont {
    struct Private {};

public:
    explicit RealizedFont(Private);
    // `height` as LOGFONTW::lfHeight: negative is the em height, positive the cell height
    // (ascent + descent), 0 takes `default_em`.
    static std::shared_ptr<RealizedFont> create(const FaceInfo& face, LONG height, LONG default_em, int weight,
                                                bool italic);
    ~RealizedFont();
    RealizedFont(const RealizedFont&) = delete;
    RealizedFont& operator=(const RealizedFont&) = delete;

    const FaceInfo& face() const { return face_; }
    LONG em() const { return em_; }           // em height in dots
    LONG ascent() const { return ascent_; }   // baseline to the top of the cell
    LONG descent() const { return descent_; } // baseline to the bottom of the cell
    LONG max_advance() const { return max_advance_; } // widest advance of the face, in dots
    bool simulated_bold() const { return sim_bold_; }
    bool simulated_italic() const { return sim_italic_; }

    // Glyph of a character (0, the missing-glyph box, when the face lacks it).
    HGLYPH glyph_of(char16_t character) const;
    // Advance of a glyph in 1/64 dot.
    LONG advance(HGLYPH glyph) const;
    // Bitmap of a glyph; ptlOrigin is its top left relative to the glyph origin on the
    // baseline. Kept as long as the font lives.
    const GLYPHBITS* bits(HGLYPH glyph) const;
    // The characters the face maps, as a glyph set whose handles are glyph indices.
    const FD_GLYPHSET* glyph_set() const;

private:
    struct Glyph;
    const Glyph& load(HGLYPH glyph) const;

    std::shared_ptr<Library> library_; // FreeType, kept alive while the font lives
    FaceInfo face_;
    void* ft_face_ = nullptr;  // FT_Face, used under the fonts lock only
    LONG em_ = 0;
    LONG ascent_ = 0;
    LONG descent_ = 0;
    LONG max_advance_ = 0;
    bool sim_bold_ = false;
    bool sim_italic_ = false;
    mutable std::map<HGLYPH, std::unique_ptr<Glyph>> glyphs_; // rendered so far, under the fonts lock
    mutable std::unique_ptr<std::byte[]> glyph_set_;        // built on first request, under the fonts lock
};

} // namespace rk::platform::fonts
