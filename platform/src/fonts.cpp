// Installed fonts and glyph rendering with FreeType; see fonts.h.
#include "fonts.h"

#include <rkplatform/strings.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fs = std::filesystem;

namespace rk::platform::fonts {

namespace {

constexpr std::string_view kFallbackFamily = "DejaVu Sans";

} // namespace

// FreeType is not safe for concurrent use, so the library, every face and the catalog share one
// lock. Realised fonts hold the library alive, so the process may drop them in any order.
struct Library {
    std::mutex lock; // the fonts lock: guards every field below and every FT_Face
    FT_Library ft = nullptr;
    bool scanned = false;          // catalog filled
    std::vector<FaceInfo> catalog; // every face found in the font folders

    ~Library()
    {
        if (ft != nullptr)
            FT_Done_FreeType(ft);
    }
};

namespace {

std::shared_ptr<Library> library()
{
    static std::shared_ptr<Library> instance = [] {
        auto made = std::make_shared<Library>();
        if (FT_Init_FreeType(&made->ft) != 0)
            made->ft = nullptr;
        return made;
    }(); // process-wide; its fields are guarded by instance->lock
    return instance;
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_font_file(const fs::path& path)
{
    std::string ext = path.extension().string();
    for (auto known : {".ttf", ".otf", ".ttc", ".otc"})
        if (iequals(ext, known))
            return true;
    return false;
}

int weight_of(FT_Face face)
{
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->usWeightClass >= 100 && os2->usWeightClass <= 1000)
        return os2->usWeightClass;
    return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
}

// Adds the faces of one file; files FreeType cannot read are skipped.
void add_file(Library& lib, const fs::path& path)
{
    // The first face tells how many the file holds (more than one in a collection).
    long count = 1;
    for (long index = 0; index < count; ++index) {
        FT_Face face = nullptr;
        if (FT_New_Face(lib.ft, path.c_str(), index, &face) != 0)
            continue; // an unreadable first face ends the file here, as count stays 1
        if (index == 0)
            count = face->num_faces;
        if (face->family_name != nullptr && FT_IS_SCALABLE(face)) {
            FaceInfo info;
            info.file = path;
            info.index = index;
            info.family = face->family_name;
            info.style = face->style_name != nullptr ? face->style_name : "";
            info.weight = weight_of(face);
            info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            lib.catalog.push_back(std::move(info));
        }
        FT_Done_Face(face);
    }
}

void scan(Library& lib)
{
    if (lib.scanned || lib.ft == nullptr)
        return;
    lib.scanned = true;
    for (const auto& folder : font_folders()) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && is_font_file(it->path()))
                files.push_back(it->path());
        }
        // Directory order is arbitrary; sorting makes the choice among equal faces repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            add_file(lib, file);
    }
}

// Styles made only of these words are the family's plain members; others ("Condensed",
// "ExtraLight") are chosen only when nothing plainer matches.
bool plain_style(std::string_view style)
{
    size_t pos = 0;
    while (pos < style.size()) {
        size_t end = style.find(' ', pos);
        if (end == std::string_view::npos)
            end = style.size();
        std::string_view word = style.substr(pos, end - pos);
        bool known = false;
        for (auto plain : {"Regular", "Book", "Normal", "Roman", "Medium", "Bold", "Italic", "Oblique"})
            known = known || iequals(word, plain);
        if (!word.empty() && !known)
            return false;
        pos = end + 1;
    }
    return true;
}

std::optional<FaceInfo> best_of_family(const std::vector<FaceInfo>& catalog, std::string_view family, int weight,
                                       bool italic)
{
    const FaceInfo* best = nullptr;
    long best_score = 0;
    for (const auto& face : catalog) {
        if (!iequals(face.family, family))
            continue;
        long score = (face.italic != italic ? 10000 : 0) + (plain_style(face.style) ? 0 : 5000) +
                     std::abs(face.weight - weight);
        if (best == nullptr || score < best_score) {
            best = &face;
            best_score = score;
        }
    }
    return best != nullptr ? std::optional<FaceInfo>(*best) : std::nullopt;
}

std::optional<FaceInfo> find_locked(Library& lib, std::string_view family, int weight, bool italic)
{
    scan(lib);
    if (auto face = best_of_family(lib.catalog, family, weight, italic))
        return face;
    for (const auto& face : lib.catalog)
        if (iequals(face.family + " " + face.style, family))
            return face;
    if (auto face = best_of_family(lib.catalog, kFallbackFamily, weight, italic))
        return face;
    if (!lib.catalog.empty())
        return lib.catalog.front();
    return std::nullopt;
}

LONG scale(long units, LONG em, long units_per_em)
{
    return static_cast<LONG>(std::lround(static_cast<double>(units) * em / units_per_em));
}

} // namespace

struct RealizedFont::Glyph {
    std::unique_ptr<std::byte[]> storage; // GLYPHBITS with its rows
    LONG advance = 0;                     // 1/64 dot
    const GLYPHBITS* bits() const { return reinterpret_cast<const GLYPHBITS*>(storage.get()); }
};

std::vector<fs::path> font_folders()
{
    std::vector<fs::path> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data != '\0')
        folders.push_back(fs::path(data) / "fonts");
    else if (home != nullptr && *home != '\0')
        folders.push_back(fs::path(home) / ".local/share/fonts");
    if (home != nullptr && *home != '\0')
        folders.push_back(fs::path(home) / ".fonts");
    return folders;
}

std::optional<FaceInfo> find_face(std::u16string_view family, int weight, bool italic)
{
    auto lib = library();
    std::lock_guard guard(lib->lock);
    return find_locked(*lib, to_utf8(family), weight, italic);
}

std::shared_ptr<RealizedFont> RealizedFont::create(const FaceInfo& face, LONG height, LONG default_em, int weight,
                                                   bool italic)
{
    auto lib = library();
    std::lock_guard guard(lib->lock);
    if (lib->ft == nullptr)
        return nullptr;
    FT_Face ft_face = nullptr;
    if (FT_New_Face(lib->ft, face.file.c_str(), face.index, &ft_face) != 0)
        return nullptr;
    auto font = std::make_shared<RealizedFont>(Private{});
    font->library_ = lib;
    font->face_ = face;
    font->ft_face_ = ft_face;

    long units_per_em = ft_face->units_per_EM > 0 ? ft_face->units_per_EM : 2048;
    long cell_ascent = ft_face->ascender;
    long cell_descent = -ft_face->descender;
    // The platform measures a cell by the font's Windows metrics when it has them.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
        cell_ascent = os2->usWinAscent;
        cell_descent = os2->usWinDescent;
    }
    if (height < 0)
        font->em_ = -height;
    else if (height > 0)
        font->em_ = static_cast<LONG>(std::lround(static_cast<double>(height) * units_per_em /
                                                  std::max<long>(1, cell_ascent + cell_descent)));
    else
        font->em_ = default_em;
    font->em_ = std::max<LONG>(1, font->em_);
    font->ascent_ = scale(cell_ascent, font->em_, units_per_em);
    font->descent_ = scale(cell_descent, font->em_, units_per_em);
    font->sim_bold_ = weight >= 600 && face.weight < 600;
    font->sim_italic_ = italic && !face.italic;
    if (FT_Set_Pixel_Sizes(ft_face, 0, static_cast<FT_UInt>(font->em_)) != 0) {
        // Closed here: the destructor would wait for the lock this call holds.
        FT_Done_Face(ft_face);
        font->ft_face_ = nullptr;
        return nullptr;
    }
    font->max_advance_ = static_cast<LONG>((ft_face->size->metrics.max_advance + 63) >> 6);
    return font;
}

RealizedFont::RealizedFont(Private) {}

RealizedFont::~RealizedFont()
{
    if (ft_face_ != nullptr && library_) {
        std::lock_guard guard(library_->lock);
        FT_Done_Face(static_cast<FT_Face>(ft_face_));
    }
}

HGLYPH RealizedFont::glyph_of(char16_t character) const
{
    std::lock_guard guard(library_->lock);
    return FT_Get_Char_Index(static_cast<FT_Face>(ft_face_), character);
}

LONG RealizedFont::advance(HGLYPH glyph) const
{
    std::lock_guard guard(library_->lock);
    return load(glyph).advance;
}

const GLYPHBITS* RealizedFont::bits(HGLYPH glyph) const
{
    std::lock_guard guard(library_->lock);
    return load(glyph).bits();
}

// Called with the fonts lock held.
const RealizedFont::Glyph& RealizedFont::load(HGLYPH glyph) const
{
    auto found = glyphs_.find(glyph);
    if (found != glyphs_.end())
        return *found->second;

    auto made = std::make_unique<Glyph>();
    auto face = static_cast<FT_Face>(ft_face_);
    // A simulated italic slants by about 12 degrees, as the platform does.
    FT_Matrix slant{0x10000, 0x0366A, 0, 0x10000};
    FT_Set_Transform(face, sim_italic_ ? &slant : nullptr, nullptr);
    FT_GlyphSlot slot = face->glyph;
    bool rendered = FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0;
    if (rendered && sim_bold_)
        FT_GlyphSlot_Embolden(slot);
    rendered = rendered && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0;

    LONG width = rendered ? static_cast<LONG>(slot->bitmap.width) : 0;
    LONG rows = rendered ? static_cast<LONG>(slot->bitmap.rows) : 0;
    size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    made->storage = std::make_unique<std::byte[]>(offsetof(GLYPHBITS, aj) + std::max<size_t>(1, row_bytes * rows));
    auto* out = reinterpret_cast<GLYPHBITS*>(made->storage.get());
    out->sizlBitmap = {width, rows};
    out->ptlOrigin = rendered ? POINTL{slot->bitmap_left, -slot->bitmap_top} : POINTL{0, 0};
    auto* rows_out = reinterpret_cast<BYTE*>(made->storage.get() + offsetof(GLYPHBITS, aj));
    for (LONG y = 0; y < rows; ++y)
        std::memcpy(rows_out + y * row_bytes, slot->bitmap.buffer + y * slot->bitmap.pitch, row_bytes);
    made->advance = rendered ? static_cast<LONG>(slot->advance.x) : 0;
    FT_Set_Transform(face, nullptr, nullptr);
    return *glyphs_.emplace(glyph, std::move(made)).first->second;
}

const FD_GLYPHSET* RealizedFont::glyph_set() const
{
    std::lock_guard guard(library_->lock);
    if (glyph_set_)
        return reinterpret_cast<const FD_GLYPHSET*>(glyph_set_.get());

    struct Run {
        char16_t low;
        std::vector<HGLYPH> glyphs;
    };
    std::vector<Run> runs;
    auto face = static_cast<FT_Face>(ft_face_);
    FT_UInt index = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0 && code <= 0xFFFF;
         code = FT_Get_Next_Char(face, code, &index)) {
        bool extends = !runs.empty() && runs.back().low + runs.back().glyphs.size() == code &&
                       runs.back().glyphs.size() < 0xFFFF;
        if (!extends)
            runs.push_back(Run{static_cast<char16_t>(code), {}});
        runs.back().glyphs.push_back(index);
    }

    size_t total = 0;
    for (const auto& run : runs)
        total += run.glyphs.size();
    size_t header = offsetof(FD_GLYPHSET, awcrun) + std::max<size_t>(1, runs.size()) * sizeof(WCRUN);
    size_t size = header + total * sizeof(HGLYPH);
    glyph_set_ = std::make_unique<std::byte[]>(size);
    auto* set = reinterpret_cast<FD_GLYPHSET*>(glyph_set_.get());
    set->cjThis = static_cast<ULONG>(size);
    set->flAccel = GS_16BIT_HANDLES;
    set->cGlyphsSupported = static_cast<ULONG>(total);
    set->cRuns = static_cast<ULONG>(runs.size());
    auto* runs_out = reinterpret_cast<WCRUN*>(glyph_set_.get() + offsetof(FD_GLYPHSET, awcrun));
    auto* handles = reinterpret_cast<HGLYPH*>(glyph_set_.get() + header);
    for (size_t i = 0; i < runs.size(); ++i) {
        runs_out[i].wcLow = runs[i].low;
        runs_out[i].cGlyphs = static_cast<USHORT>(runs[i].glyphs.size());
        runs_out[i].phg = handles;
        handles = std::copy(runs[i].glyphs.begin(), runs[i].glyphs.end(), handles);
    }
    return set;
}

} // namespace rk::platform::fonts
