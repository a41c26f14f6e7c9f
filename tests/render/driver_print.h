// Printing through librknt.so as the engine loads it: a printer device context on a file printer
// under a fresh root, and the job it wrote read back and decoded by the card printer emulator.
#pragma once

#include "test_root.h"

#include <rkcommon/document_settings.h>
#include <rkemu/decode.h>
#include <rkplatform/windows.h>
#include <rkplatform/wingdi.h>
#include <rkplatform/winspool.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace rk::test {

inline constexpr char16_t kDriverPath[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\rknt.dll";

// A card drawn landscape with a black panel; no ribbon chosen by hand, text capture off.
inline rk::common::DocumentSettings driver_settings()
{
    rk::common::DocumentSettings settings{};
    settings.publicPart = rk::common::default_public_part();
    settings.publicPart.dmOrientation = DMORIENT_LANDSCAPE;
    settings.privateSettings.signature = rk::common::kPrivateSignature;
    settings.privateSettings.blackPanel = 1;
    return settings;
}

class DriverPrint : public RootTest {
protected:
    void SetUp() override
    {
        place_library("librknt.so", kDriverPath);
        output_ = root_.path() / "card.prn";
        printer_ = rk::platform::open_file_printer(output_);
        ASSERT_NE(printer_, nullptr);
    }

    void TearDown() override
    {
        if (dc_ != nullptr)
            DeleteDC(dc_);
        if (printer_ != nullptr)
            ClosePrinter(printer_);
    }

    // A device context with a started document, or null (the test has failed then).
    HDC begin(const rk::common::DocumentSettings& settings)
    {
        dc_ = rk::platform::create_printer_dc(kDriverPath, &settings.publicPart, printer_);
        EXPECT_NE(dc_, nullptr) << GetLastError();
        if (dc_ == nullptr)
            return nullptr;
        const DOCINFOW info{sizeof(DOCINFOW), u"card", nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc_, &info), 0);
        SetBkMode(dc_, TRANSPARENT);
        return dc_;
    }

    // Ends the document and closes the device context.
    void finish()
    {
        EXPECT_GT(EndDoc(dc_), 0);
        EXPECT_TRUE(DeleteDC(dc_));
        dc_ = nullptr;
    }

    std::string printed() const
    {
        std::ifstream file(output_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    rk::emu::JobRecord decoded() const
    {
        const std::string bytes = printed();
        return rk::emu::decode_stream({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }

    HANDLE printer_ = nullptr;
    HDC dc_ = nullptr;
    std::filesystem::path output_;
};

// Dots of a side's preview that carry dark ink.
inline int dark_dots(const rk::emu::SideRecord& side)
{
    const rk::emu::RgbImage preview = rk::emu::render_side(side);
    int dark = 0;
    for (const rk::emu::Rgb& p : preview.pixels)
        dark += p.r < 90 && p.g < 90 && p.b < 90 ? 1 : 0;
    return dark;
}

} // namespace rk::test
