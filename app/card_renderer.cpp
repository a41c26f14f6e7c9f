// Card elements as device-context drawing calls; see card_renderer.h.
#include "card_renderer.h"

#include <rkplatform/strings.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rk::app {

namespace {

COLORREF colorref(const Color& c)
{
    // RGB packs the three bytes into a COLORREF in the order GDI expects.
    return RGB(c.r, c.g, c.b);
}

// Releases a GDI object and restores what was selected before.
class Selected {
public:
    // Selects the object into the DC on construction. The destructor puts the previous object back
    // before deleting this one, since GDI does not delete an object still selected into a DC. ok()
    // is false if creation returned null or the selection failed; then nothing is restored, but
    // DeleteObject still runs.
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
    ~Selected()
    {
        if (previous_ != nullptr)
            SelectObject(dc_, previous_);
        DeleteObject(object_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;
    bool ok() const { return object_ != nullptr && previous_ != nullptr; }

private:
    HDC dc_;
    HGDIOBJ object_;
    HGDIOBJ previous_;
};

std::string draw(HDC dc, const ImageElement& e)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = e.image->width;
    info.bmiHeader.biHeight = -e.image->height; // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // DIB rows are padded to 4 bytes; the image keeps them packed.
    size_t stride = (static_cast<size_t>(e.image->width) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> bits(stride * e.image->height);
    for (int y = 0; y < e.image->height; ++y)
        std::copy_n(e.image->row(y), static_cast<size_t>(e.image->width) * 3, bits.data() + stride * y);
    // COLORONCOLOR drops rows and columns when scaling, rather than blending them.
    SetStretchBltMode(dc, COLORONCOLOR);
    // The whole source bitmap is scaled to e.width by e.height at e.x, e.y, and a return of 0 is
    // taken as failure.
    if (StretchDIBits(dc, e.x, e.y, e.width, e.height, 0, 0, e.image->width, e.image->height, bits.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY) == 0)
        return e.path.string() + ": the image could not be drawn";
    return {};
}

std::string draw(HDC dc, const RectElement& e)
{
    HBRUSH brush = CreateSolidBrush(colorref(e.color));
    RECT rect{e.x, e.y, e.x + e.width, e.y + e.height};
    bool ok = brush != nullptr && FillRect(dc, &rect, brush) != 0;
    // The brush is deleted whether or not the fill succeeded.
    DeleteObject(brush);
    return ok ? std::string() : "a rectangle could not be drawn";
}

std::string draw(HDC dc, const LineElement& e)
{
    Selected pen(dc, CreatePen(PS_SOLID, e.width, colorref(e.color)));
    if (!pen.ok() || !MoveToEx(dc, e.x1, e.y1, nullptr) || !LineTo(dc, e.x2, e.y2))
        return "a line could not be drawn";
    return {};
}

std::string draw(HDC dc, const TextElement& e)
{
    std::u16string face = rk::platform::to_utf16(e.font);
    // A negative height asks GDI for the character height rather than the cell height. At 300 dots
    // per inch, 12 points gives -50.
    int height = -static_cast<int>(std::lround(e.size * GetDeviceCaps(dc, LOGPIXELSY) / 72.0));
    Selected font(dc, CreateFontW(height, 0, 0, 0, e.bold ? FW_BOLD : FW_NORMAL, e.italic ? 1 : 0, 0, 0, 0, 0, 0, 0, 0,
                                  face.c_str()));
    if (!font.ok())
        return "the font \"" + e.font + "\" could not be made";
    SetTextColor(dc, colorref(e.color));
    SetBkMode(dc, TRANSPARENT);
    UINT align = e.align == TextAlign::center ? TA_CENTER : e.align == TextAlign::right ? TA_RIGHT : TA_LEFT;
    // TA_TOP makes e.y the top of the line, matching the extent the parser checked.
    SetTextAlign(dc, align | TA_TOP);
    std::u16string text = rk::platform::to_utf16(e.text);
    if (!TextOutW(dc, e.x, e.y, text.c_str(), static_cast<int>(text.size())))
        return "the text \"" + e.text + "\" could not be drawn";
    return {};
}

} // namespace

std::string draw_tracks(HDC dc, const std::map<int, std::string>& tracks)
{
    int line = 0;
    for (const auto& [number, data] : tracks) {
        // Each track on a line of its own, so the driver never joins two tracks.
        std::string marked = "~" + std::to_string(number) + (number == 1 ? "%" : ";") + data + "?";
        TextElement text;
        text.text = marked;
        text.x = 8;
        text.y = 8 + 40 * line++;
        text.size = 6;
        std::string error = draw(dc, text);
        if (!error.empty())
            return "track " + std::to_string(number) + ": " + error;
    }
    return {};
}

std::string draw_side(HDC dc, const CardSide& side)
{
    for (const auto& element : side.elements) {
        // Drawing stops at the first element that fails, and later elements on the side are not
        // drawn.
        std::string error = std::visit([dc](const auto& e) { return draw(dc, e); }, element);
        if (!error.empty())
            return error;
    }
    return {};
}

} // namespace rk::app
