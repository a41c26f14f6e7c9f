// Installed fonts and glyph rendering with FreeType; see fonts.h.
#include "fonts.h"

#include <rkplatform/strings.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <rkplatform/system.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform::fonts {

namespace {

// Tried after the requested family and the family-plus-style names fail, and before taking any
// face at all.
constexpr std::string_view kFallbackFamily = "DejaVu Sans";

} // namespace

// FreeType is not safe for concurrent use, so the library, every face and the catalog share one
// lock. Realised fonts hold the library alive, so the process may drop them in any order.
struct Library {
    std::mutex lock; // the fonts lock: guards every field below and every FT_Face
    FT_Library ft = nullptr;
    bool scanned = false;          // catalog filled
    std::vector<FaceInfo> catalog; // every face found in the font folders

    // Releases FreeType only if it started. This runs once the static pointer and every font's
    // library_ have let go.
    ~Library()
    {
        if (ft != nullptr)
            FT_Done_FreeType(ft);
    }
};

namespace {

std::shared_ptr<Library> library()
{
    // The static initialiser runs once, even with several threads. A failed FT_Init_FreeType
    // leaves ft null, which every entry point checks, so fonts are simply unavailable.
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
    // Compares byte by byte through std::tolower, so only single-byte letters fold.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_font_file(const fs::path& path)
{
    std::string ext = path.extension().string();
    // Example: "ARIAL.TTF" counts, since the case of the extension is ignored.
    for (auto known : {".ttf", ".otf", ".ttc", ".otc"})
        if (iequals(ext, known))
            return true;
    return false;
}

int weight_of(FT_Face face)
{
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // usWeightClass is used only within 100..1000. Otherwise the bold style flag gives 700 and
    // anything else 400.
    if (os2 != nullptr && os2->usWeightClass >= 100 && os2->usWeightClass <= 1000)
        return os2->usWeightClass;
    return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
}

// The faces of one file; none for a file FreeType cannot read.
std::vector<FaceInfo> faces_of_file(FT_Library ft, const fs::path& path)
{
    std::vector<FaceInfo> faces;
    // The first face tells how many the file holds (more than one in a collection).
    long count = 1;
    for (long index = 0; index < count; ++index) {
        FT_Face face = nullptr;
        if (FT_New_Face(ft, path.c_str(), index, &face) != 0)
            continue; // an unreadable first face ends the file here, as count stays 1
        if (index == 0)
            count = face->num_faces;
        // Bitmap-only and unnamed faces are left out. The file and index kept here are what
        // RealizedFont::create reopens.
        if (face->family_name != nullptr && FT_IS_SCALABLE(face)) {
            FaceInfo info;
            info.file = path;
            info.index = index;
            info.family = face->family_name;
            info.style = face->style_name != nullptr ? face->style_name : "";
            info.weight = weight_of(face);
            info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            faces.push_back(std::move(info));
        }
        // Each face is closed at once; the catalog keeps only copies of its names and numbers.
        FT_Done_Face(face);
    }
    return faces;
}

// A font file as the catalog cache knows it: the faces it held at that size and modification time.
struct KnownFile {
    int64_t modified_ns = 0;     // modification time, nanoseconds since 1970
    uintmax_t size = 0;          // size in bytes
    std::vector<FaceInfo> faces; // the scalable faces FreeType found in it
};

// The catalog cache, a text file: its first line, then per font file a line
// "F<tab>modified ns<tab>size<tab>path" followed by a line per face,
// "A<tab>index<tab>weight<tab>italic 0|1<tab>family<tab>style".
constexpr std::string_view kCacheHeader = "rkcard font catalog 1";

bool fits_cache_line(std::string_view text)
{
    // A tab or line break inside a field would break the line-and-field format, so write_cache
    // leaves such entries out.
    return text.find_first_of("\t\n\r") == std::string_view::npos;
}

std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        // There is always at least one field, and empty fields are kept. Example: "a\t\tb" gives
        // "a", "", "b".
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

template <class T>
bool parse_number(std::string_view text, T& out)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed. Example: "12x" and "" both fail.
    return error == std::errc() && end == text.data() + text.size();
}

// What the cache remembers; nothing at all when it is missing or not one this code wrote.
std::map<fs::path, KnownFile> read_cache(const fs::path& cache)
{
    std::map<fs::path, KnownFile> known;
    std::ifstream in(cache, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kCacheHeader)
        return {};
    KnownFile* file = nullptr;
    fs::path path;
    while (std::getline(in, line)) {
        auto fields = split_tabs(line);
        if (fields.size() == 4 && fields[0] == "F") {
            path = std::string(fields[3]);
            // The pointer stays valid while later paths are added, because std::map nodes do not
            // move.
            file = &known[path];
            if (!parse_number(fields[1], file->modified_ns) || !parse_number(fields[2], file->size))
                return {};
        } else if (fields.size() == 6 && fields[0] == "A" && file != nullptr) {
            FaceInfo face;
            face.file = path;
            int italic = 0;
            if (!parse_number(fields[1], face.index) || !parse_number(fields[2], face.weight) ||
                !parse_number(fields[3], italic) || italic < 0 || italic > 1)
                return {};
            face.italic = italic == 1;
            face.family = std::string(fields[4]);
            face.style = std::string(fields[5]);
            file->faces.push_back(std::move(face));
        } else {
            // Any other line, blank ones included, drops the whole cache, so catalog_of reads
            // every file with FreeType again.
            return {};
        }
    }
    return known;
}

// Writes the cache whole, then puts it in place; a cache that cannot be written is only a cost.
void write_cache(const fs::path& cache, const std::map<fs::path, KnownFile>& known)
{
    std::string text(kCacheHeader);
    text += '\n';
    for (const auto& [path, file] : known) {
        bool fits = fits_cache_line(path.native());
        for (const auto& face : file.faces)
            fits = fits && fits_cache_line(face.family) && fits_cache_line(face.style);
        // A skipped file is missing from the cache, so the next scan does not know it and reads it
        // again.
        if (!fits)
            continue; // looked at again next time
        text += "F\t" + std::to_string(file.modified_ns) + '\t' + std::to_string(file.size) + '\t' +
                path.native() + '\n';
        for (const auto& face : file.faces)
            text += "A\t" + std::to_string(face.index) + '\t' + std::to_string(face.weight) + '\t' +
                    (face.italic ? "1" : "0") + '\t' + face.family + '\t' + face.style + '\n';
    }
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    fs::path temporary = cache;
    // The process id keeps two processes from writing the same temporary. The rename within one
    // folder replaces the cache atomically, so readers see the old cache or the new one whole.
    temporary += ".new" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed flush removes the temporary and leaves the previous cache as it was.
        if (!out.flush())
            ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec)
        fs::rename(temporary, cache, ec);
    if (ec)
        fs::remove(temporary, ec);
}

// Walks each folder, reuses a file's remembered faces when both modification time and size match,
// and otherwise reads the file with FreeType. The cache is rewritten when anything was read or the
// set of files changed. Both callers hold the fonts lock.
std::vector<FaceInfo> catalog_of(FT_Library ft, const std::vector<fs::path>& folders, const fs::path& cache)
{
    std::map<fs::path, KnownFile> known = read_cache(cache);
    std::map<fs::path, KnownFile> now;
    bool changed = false;
    std::vector<FaceInfo> catalog;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> files;
        // Any error ends the walk of that folder quietly, so a missing folder simply adds nothing.
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && is_font_file(it->path()))
                files.push_back(it->path());
        }
        // Directory order is arbitrary; sorting makes the choice among equal faces repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            struct stat info{};
            // A path already taken from an earlier folder is not counted twice. Files that cannot
            // be stat'ed are skipped.
            if (::stat(path.c_str(), &info) != 0 || now.count(path) != 0)
                continue;
            KnownFile file;
            // Example: 1.5 s after 1970 gives 1500000000 ns.
            file.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            file.size = static_cast<uintmax_t>(info.st_size);
            auto remembered = known.find(path);
            if (remembered != known.end() && remembered->second.modified_ns == file.modified_ns &&
                remembered->second.size == file.size) {
                file.faces = std::move(remembered->second.faces);
            } else {
                file.faces = faces_of_file(ft, path);
                changed = true;
            }
            catalog.insert(catalog.end(), file.faces.begin(), file.faces.end());
            now.emplace(path, std::move(file));
        }
    }
    // Example: deleting one font file leaves now smaller than known, so the cache is rewritten
    // even though no file was read.
    if (changed || now.size() != known.size())
        write_cache(cache, now);
    return catalog;
}

void scan(Library& lib)
{
    // A library that failed to start never marks the scan done.
    if (lib.scanned || lib.ft == nullptr)
        return;
    // Marked before scanning, so the catalog is built once per process and is never refreshed
    // afterwards.
    lib.scanned = true;
    lib.catalog = catalog_of(lib.ft, font_folders(), catalog_cache_path());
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
        // Empty words from doubled or trailing spaces are ignored, so an empty style counts as
        // plain. Example: "Bold Italic" is plain, "Condensed Bold" is not.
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
        // Italic mismatch outweighs a non-plain style, which outweighs the weight gap while gaps
        // stay under 5000. Example: asking for 700 upright, Regular 400 scores 300, Condensed Bold
        // 700 scores 5000 and Bold Italic scores 10000, so Regular wins.
        long score = (face.italic != italic ? 10000 : 0) + (plain_style(face.style) ? 0 : 5000) +
                     std::abs(face.weight - weight);
        // Strict less-than keeps the first of equal scores, which is catalog order: folder order,
        // then sorted paths.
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
    // Matches full names, such as "DejaVu Sans Bold", against family plus style. The named face is
    // returned as is, whatever weight or italic was asked.
    for (const auto& face : lib.catalog)
        if (iequals(face.family + " " + face.style, family))
            return face;
    if (auto face = best_of_family(lib.catalog, kFallbackFamily, weight, italic))
        return face;
    // As a last resort any face will do. Nothing comes back only when no scalable face was found
    // at all.
    if (!lib.catalog.empty())
        return lib.catalog.front();
    return std::nullopt;
}

LONG scale(long units, LONG em, long units_per_em)
{
    // Rounds to the nearest unit. Example: ascender 1901 at 16 per 2048-unit em gives 14.85, so
    // 15.
    return static_cast<LONG>(std::lround(static_cast<double>(units) * em / units_per_em));
}

} // namespace

struct RealizedFont::Glyph {
    std::unique_ptr<std::byte[]> storage; // GLYPHBITS with its rows
    LONG advance = 0;                     // 1/64 dot
    const GLYPHBITS* bits() const { return reinterpret_cast<const GLYPHBITS*>(storage.get()); }
};

// Order matters, since ties and the last-resort face follow catalog order. Example: HOME=/home/u
// without XDG_DATA_HOME gives the two system folders, /home/u/.local/share/fonts and
// /home/u/.fonts.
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

fs::path catalog_cache_path()
{
    return run_folder() / "fonts.cache";
}

// Builds a catalog for the given folders directly. It neither reads nor fills the library's own
// catalog.
std::vector<FaceInfo> make_catalog(const std::vector<fs::path>& folders, const fs::path& cache)
{
    auto lib = library();
    std::lock_guard guard(lib->lock);
    if (lib->ft == nullptr)
        return {};
    return catalog_of(lib->ft, folders, cache);
}

std::optional<FaceInfo> find_face(std::u16string_view family, int weight, bool italic)
{
    auto lib = library();
    std::lock_guard guard(lib->lock);
    // FreeType family names are UTF-8, so the request is converted first. The first call pays for
    // the scan while holding the lock.
    return find_locked(*lib, to_utf8(family), weight, italic);
}

// Reopens the catalogued face. A negative height is the em size itself, a positive one is the cell
// height (ascent plus descent), and zero takes default_em.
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

    // Guards the divisions below against a face reporting zero units per em.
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
    // Keeps a tiny or rounded-down request from asking FreeType for a zero size.
    font->em_ = std::max<LONG>(1, font->em_);
    font->ascent_ = scale(cell_ascent, font->em_, units_per_em);
    font->descent_ = scale(cell_descent, font->em_, units_per_em);
    // Simulation fills only the gap. Example: asking for 700 from a 400 face emboldens; asking for
    // 700 from a 700 face does not.
    font->sim_bold_ = weight >= 600 && face.weight < 600;
    font->sim_italic_ = italic && !face.italic;
    if (FT_Set_Pixel_Sizes(ft_face, 0, static_cast<FT_UInt>(font->em_)) != 0) {
        // Closed here: the destructor would wait for the lock this call holds.
        FT_Done_Face(ft_face);
        font->ft_face_ = nullptr;
        return nullptr;
    }
    // FreeType sizes are 26.6 fixed point, and +63 then >>6 rounds up to whole dots. Example: 1000
    // (15.625) gives 16.
    font->max_advance_ = static_cast<LONG>((ft_face->size->metrics.max_advance + 63) >> 6);
    return font;
}

RealizedFont::RealizedFont(Private) {}

RealizedFont::~RealizedFont()
{
    // A font whose setup failed has no face left to close.
    if (ft_face_ != nullptr && library_) {
        std::lock_guard guard(library_->lock);
        FT_Done_Face(static_cast<FT_Face>(ft_face_));
    }
}

HGLYPH RealizedFont::glyph_of(char16_t character) const
{
    std::lock_guard guard(library_->lock);
    // char16_t limits lookups to the Basic Multilingual Plane. FreeType gives 0 for a character
    // the font lacks.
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
    // The pointer outlives the lock. Each Glyph is allocated once and held by glyphs_, which this
    // code only adds to, so it lives as long as the font.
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
    // The transform is face state shared by every load, so it is set on each load and cleared
    // again below. In FreeType's 16.16 matrix 0x10000 is 1.0, so only the x-by-y shear changes.
    FT_Set_Transform(face, sim_italic_ ? &slant : nullptr, nullptr);
    FT_GlyphSlot slot = face->glyph;
    // Hinted for one-bit output. Emboldening works on the outline, so it must come before
    // rendering. A failed load or render still caches an empty glyph with zero advance, which is
    // never retried.
    bool rendered = FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0;
    if (rendered && sim_bold_)
        FT_GlyphSlot_Embolden(slot);
    rendered = rendered && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0;

    LONG width = rendered ? static_cast<LONG>(slot->bitmap.width) : 0;
    LONG rows = rendered ? static_cast<LONG>(slot->bitmap.rows) : 0;
    // One bit per dot, rounded up to whole bytes. Example: width 10 gives 2 bytes per row. Rows
    // are copied one by one because FreeType's pitch can include padding, while GLYPHBITS rows are
    // packed.
    size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    // At least one byte, so a blank glyph still has a valid aj.
    made->storage = std::make_unique<std::byte[]>(offsetof(GLYPHBITS, aj) + std::max<size_t>(1, row_bytes * rows));
    auto* out = reinterpret_cast<GLYPHBITS*>(made->storage.get());
    out->sizlBitmap = {width, rows};
    // bitmap_top counts upward from the baseline, so it is negated for a y-down origin. Example:
    // top 12 gives origin y = -12.
    out->ptlOrigin = rendered ? POINTL{slot->bitmap_left, -slot->bitmap_top} : POINTL{0, 0};
    auto* rows_out = reinterpret_cast<BYTE*>(made->storage.get() + offsetof(GLYPHBITS, aj));
    for (LONG y = 0; y < rows; ++y)
        std::memcpy(rows_out + y * row_bytes, slot->bitmap.buffer + y * slot->bitmap.pitch, row_bytes);
    // Kept in FreeType's 26.6 units, which are the 1/64 dots of Glyph::advance.
    made->advance = rendered ? static_cast<LONG>(slot->advance.x) : 0;
    FT_Set_Transform(face, nullptr, nullptr);
    return *glyphs_.emplace(glyph, std::move(made)).first->second;
}

const FD_GLYPHSET* RealizedFont::glyph_set() const
{
    std::lock_guard guard(library_->lock);
    // Built once per font; later calls return the same block.
    if (glyph_set_)
        return reinterpret_cast<const FD_GLYPHSET*>(glyph_set_.get());

    struct Run {
        char16_t low;
        std::vector<HGLYPH> glyphs;
    };
    std::vector<Run> runs;
    auto face = static_cast<FT_Face>(ft_face_);
    FT_UInt index = 0;
    // Charmap codes come in ascending order. The walk stops when no glyph is left or the code
    // passes U+FFFF.
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0 && code <= 0xFFFF;
         code = FT_Get_Next_Char(face, code, &index)) {
        // A code extends the current run only when it directly follows it. Example: A, B, C, E
        // give runs at 0x41 with 3 glyphs and at 0x45 with 1.
        bool extends = !runs.empty() && runs.back().low + runs.back().glyphs.size() == code &&
                       runs.back().glyphs.size() < 0xFFFF;
        if (!extends)
            runs.push_back(Run{static_cast<char16_t>(code), {}});
        runs.back().glyphs.push_back(index);
    }

    size_t total = 0;
    for (const auto& run : runs)
        total += run.glyphs.size();
    // Room for at least one WCRUN even when there are no runs. The glyph handles follow the run
    // array in the same block, and each run's phg points at its own slice of them.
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
